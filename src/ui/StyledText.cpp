/*
 * Collects runs in order and sums them up as plain text, as a total width and as a greatest
 * height, measuring a run without a font in the field's font.
 */
#include "ui/StyledText.h"

#include <QFontMetricsF>

#include <algorithm>

namespace velmora {

void StyledText::append(QString text, std::optional<QFont> font, std::optional<QColor> color) {
  runs_.append({std::move(text), std::move(font), std::move(color)});
}

QString StyledText::plainText() const {
  QString all;
  for (const StyledRun& r : runs_) all += r.text;
  return all;
}

qreal StyledText::width(const QFont& fieldFont) const {
  qreal w = 0;
  for (const StyledRun& r : runs_)
    w += QFontMetricsF(r.font.value_or(fieldFont)).horizontalAdvance(r.text);
  return w;
}

qreal StyledText::height(const QFont& fieldFont) const {
  // Starting from the field's font gives an empty line a height too.
  qreal h = QFontMetricsF(fieldFont).height();
  for (const StyledRun& r : runs_)
    if (r.font) h = std::max(h, QFontMetricsF(*r.font).height());
  return h;
}

}  // namespace velmora
