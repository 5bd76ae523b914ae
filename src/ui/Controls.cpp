/*
 * Small widgets that paint themselves or adjust a Qt control's input. The painted ones work out
 * their geometry anew in each paint event from the current size and state, so a resize needs no
 * stored layout. The slider's track and the gradient's line are computed by static functions that
 * depend on their arguments alone. The search field and the image view turn key presses and mouse
 * releases into signals for their owner.
 */
#include "ui/Controls.h"

#include <QAction>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QStylePainter>

#include <cmath>

#include "ui/Images.h"

namespace velmora {

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void ImageButton::setImages(const QString& image, const QString& pressedImage) {
  if (image == image_ && pressedImage == pressedImage_) return;
  image_ = image;
  pressedImage_ = pressedImage;
  // sizeHint() depends on the image, so the layout has to ask again, besides the repaint.
  updateGeometry();
  update();
}

// The extra 4 px leave 2 px on each side for the focus ring: a 32 by 32 image asks for 36 by 36,
// and paintEvent() takes the same 4 off again.
QSize ImageButton::sizeHint() const {
  const QSize s = images::naturalSize(image_);
  return s.isEmpty() ? QSize(24, 24) : s + QSize(4, 4);
}

void ImageButton::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason r = event->reason();
  // A mouse click gives focus without the ring. OtherFocusReason counts as keyboard because it is
  // what setFocus() passes by default.
  keyboardFocus_ = r == Qt::TabFocusReason || r == Qt::BacktabFocusReason ||
                   r == Qt::ShortcutFocusReason || r == Qt::OtherFocusReason;
  QAbstractButton::focusInEvent(event);
}

void ImageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QString name = isDown() && !pressedImage_.isEmpty() ? pressedImage_ : image_;
  QSize s = images::naturalSize(name);
  if (s.isEmpty()) return;
  s.scale(size() - QSize(4, 4), Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), s);
  target.moveCenter(rect().center());
  if (!isEnabled()) p.setOpacity(0.4);
  p.drawPixmap(target, images::pixmap(name, s, devicePixelRatioF()));
  if (hasFocus() && keyboardFocus_) {
    p.setOpacity(1.0);
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.setBrush(Qt::NoBrush);
    // The 2 px pen runs 1 px outside the image, so the ring fills the 2 px margin and covers none
    // of the picture.
    const QRectF ring = QRectF(target).adjusted(-1, -1, 1, 1);
    p.drawRoundedRect(ring, ring.width() / 4, ring.height() / 4);
  }
}

VolumeSlider::VolumeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setRange(0, 100);
  setTracking(true);  // reports every movement while dragged
  setTickPosition(QSlider::NoTicks);
  setPageStep(10);
}

QSize VolumeSlider::sizeHint() const { return {120, std::max(20, QSlider::sizeHint().height())}; }

// With a bar of 120 by 20 at the origin, a knob at x 50, an image 4 high and no tick marks, y is 8
// - 3 = 5 and the split 62. The left piece starts at 4 and is 62 wide, the right one starts at 62
// and is 115 - 50 - 12 = 53 wide, so they overlap by 4. A bar no taller than the image skips the
// centring.
std::pair<QRectF, QRectF> VolumeSlider::trackRects(const QRectF& bar, const QRectF& knob,
                                                   qreal imageHeight, bool hasTickMarks) {
  qreal y = bar.y();
  // Single-precision rounding, halves away from zero, as the design measured it.
  if (bar.height() > imageHeight)
    y += std::round(static_cast<float>((bar.height() - imageHeight) * 0.5));
  y -= 3;
  qreal width = bar.width();
  if (hasTickMarks) {
    y -= 1;
    width += 1;
  }
  const qreal x = bar.x() + 4;
  width -= 5;
  const qreal split = knob.x() + 12;
  return {QRectF(x, y, split, imageHeight), QRectF(split, y, width - knob.x() - 12, imageHeight)};
}

void VolumeSlider::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const QRect knob =
      style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  const QString track = QStringLiteral("sound-line_grey");
  const qreal ih = images::naturalSize(track).height();
  if (ih > 0) {
    // The design's track sits 3 px above the middle of its bar; this bar is
    // centred 3 px below the knob, so the track runs through the knob's middle.
    const QRectF bar(0, knob.center().y() + 0.5 - height() * 0.5 + 3, width(), height());
    // The 3 added to the bar cancels the 3 trackRects() takes off: with height 20, image height 4
    // and knob centre 9, the bar starts at 2.5 and the track at 7.5, so its middle is 9.5.
    const auto [left, right] = trackRects(bar, knob, ih, tickPosition() != QSlider::NoTicks);
    const QPixmap image = images::pixmap(track, QSize(100, int(ih)), devicePixelRatioF());
    p.drawPixmap(left, image, image.rect());
    // Near the right end nothing is left to draw: in a 120 px wide bar without ticks the width is
    // 103 minus the knob's x.
    if (right.width() > 0) p.drawPixmap(right, image, image.rect());
  }
  // Only the handle is asked for, after the track, so the style's own groove does not cover the
  // image and the knob lies on top.
  opt.subControls = QStyle::SC_SliderHandle;
  p.drawComplexControl(QStyle::CC_Slider, opt);
}

SearchField::SearchField(QWidget* parent) : QLineEdit(parent) {
  // The magnifier is a button to screen readers: named, and it leads into the field.
  auto* magnifier = new QAction(images::icon(QStringLiteral("search")), tr("Search"), this);
  connect(magnifier, &QAction::triggered, this, [this] {
    setFocus(Qt::OtherFocusReason);
    // With the old text selected, typing replaces it.
    selectAll();
  });
  addAction(magnifier, QLineEdit::LeadingPosition);
  setClearButtonEnabled(true);
  // Right by 6; a top margin of one moves the text's middle down by half a pixel.
  setTextMargins(6, 1, 0, 0);
}

void SearchField::keyPressEvent(QKeyEvent* event) {
  // In an empty field Escape goes on to the base class instead. clear() alone emits textChanged
  // but not textEdited, hence the signal by hand.
  if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
    clear();
    Q_EMIT textEdited(QString());  // an edit by the user, like the clear button's
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Down) {
    Q_EMIT downPressed();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

ColorGradientView::ColorGradientView(QWidget* parent) : QWidget(parent) {}

// The half length is the rectangle's extent along the direction, so the end colours fall exactly
// on the outermost corners or edges. For 100 by 40 at 270 degrees the direction is (0, 1), half is
// 20, and the line runs from (50, 0) to (50, 40).
std::pair<QPointF, QPointF> ColorGradientView::gradientLine(const QRectF& rect, int angle) {
  // The angle is measured with y up; the widget's y runs down.
  const double a = angle * M_PI / 180.0;
  const QPointF d(std::cos(a), -std::sin(a));
  const double half = (std::abs(rect.width() * d.x()) + std::abs(rect.height() * d.y())) / 2;
  const QPointF c = rect.center();
  return {c - d * half, c + d * half};
}

void ColorGradientView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  if (!endingColor_ || *endingColor_ == startingColor_) {
    p.fillRect(event->rect(), startingColor_);
    return;
  }
  // Taken from the whole widget, not the exposed part, or a partial repaint would show a shifted
  // gradient.
  const auto [from, to] = gradientLine(rect(), angle_);
  QLinearGradient g(from, to);
  g.setColorAt(0, startingColor_);
  g.setColorAt(1, *endingColor_);
  p.fillRect(rect(), g);
}

ClickableImageView::ClickableImageView(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
}

void ClickableImageView::setClickable(bool clickable) {
  clickable_ = clickable;
  setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ClickableImageView::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // clickable_ is read on release, so a view switched off while the button is held sends nothing.
  if (clickable_ && event->button() == Qt::LeftButton) Q_EMIT clicked();
}

// Replaces the label's own painting: the text is shortened for the current width at each paint, on
// one line at the left, while text() keeps it whole.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = contentsRect();
  p.setPen(palette().color(foregroundRole()));
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

}  // namespace velmora
