/*
 * Keeps a styled text, mirrors it as the label's own text and paints the runs itself, left to
 * right on one baseline. New text goes through setStyledText(), which asks for a repaint and then
 * signals. paintEvent() first measures all the runs to place the baseline, then draws them until
 * the room runs out.
 */
#include "ui/StyledTextLabel.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/Ink.h"

namespace velmora {

StyledTextLabel::StyledTextLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void StyledTextLabel::setStyledText(const StyledText& text) {
  text_ = text;
  setText(text_.plainText());
  // setText() does nothing when the plain text is unchanged, yet the fonts or colours of the runs
  // may differ.
  update();
  Q_EMIT styledTextChanged();
}

void StyledTextLabel::setPlainLine(const QString& text) {
  StyledText t;
  t.append(text);
  setStyledText(t);
}

void StyledTextLabel::setBaseColor(const QColor& color) {
  baseColor_ = color;
  update();
}

QSize StyledTextLabel::sizeHint() const {
  return {100, int(std::ceil(QFontMetricsF(font()).height() * 1.5))};
}

QSize StyledTextLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void StyledTextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF r = contentsRect();
  // Centred on the tallest run: the baseline is shared, as in one line of text.
  qreal ascent = QFontMetricsF(font()).ascent();
  qreal descent = QFontMetricsF(font()).descent();
  for (const StyledRun& run : text_.runs()) {
    if (!run.font) continue;
    const QFontMetricsF m(*run.font);
    ascent = std::max(ascent, m.ascent());
    descent = std::max(descent, m.descent());
  }
  // In a frame starting at 0 with height 30, ascent 12 and descent 4 put the top at 6.5 and the
  // baseline at 18.5.
  const qreal top = (r.height() - (ascent + descent)) * 0.5 + r.y() - 0.5;
  const qreal baseline = top + ascent;
  qreal x = r.x();
  for (const StyledRun& run : text_.runs()) {
    const QFont f = run.font.value_or(font());
    const QFontMetricsF m(f);
    QString shown = run.text;
    const qreal room = r.right() + 1 - x;
    // What does not fit ends in an ellipsis rather than a cut letter.
    if (m.horizontalAdvance(shown) > room) shown = m.elidedText(shown, Qt::ElideRight, room);
    p.setFont(f);
    p.setPen(ink::legible(run.color.value_or(baseColor_), palette().color(backgroundRole())));
    p.drawText(QPointF(x, baseline), shown);
    x += m.horizontalAdvance(shown);
    // A shortened run has used up the room, so the runs after it are left out.
    if (shown != run.text) break;
  }
}

}  // namespace velmora
