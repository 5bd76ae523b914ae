#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

namespace velmora {

// A button drawn from two of the application's images, one while pressed.
class ImageButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ImageButton(QWidget* parent = nullptr);
  void setImages(const QString& image, const QString& pressedImage);
  QString image() const { return image_; }
  QString pressedImage() const { return pressedImage_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  QString image_;
  QString pressedImage_;
  bool keyboardFocus_ = false;
};

// The volume slider (0 to 100): the track is the "sound-line_grey" image,
// drawn in two stretched pieces either side of the knob; the knob is the
// desktop style's own.
class VolumeSlider : public QSlider {
  Q_OBJECT

 public:
  explicit VolumeSlider(QWidget* parent = nullptr);

  // Where the two track pieces go for a bar rectangle, the knob's rectangle
  // and the track image's height.
  static std::pair<QRectF, QRectF> trackRects(const QRectF& bar, const QRectF& knob,
                                              qreal imageHeight, bool hasTickMarks);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The search field: a magnifier, a clear button, the text moved right by 6
// and down by half a pixel. Escape empties it; Down leaves it for the table.
class SearchField : public QLineEdit {
  Q_OBJECT

 public:
  explicit SearchField(QWidget* parent = nullptr);

 Q_SIGNALS:
  void downPressed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A view filled with one colour, or a gradient between two at an angle
// (degrees, counter-clockwise from the right; 270 puts the starting colour
// at the top).
class ColorGradientView : public QWidget {
  Q_OBJECT

 public:
  explicit ColorGradientView(QWidget* parent = nullptr);

  QColor startingColor() const { return startingColor_; }
  void setStartingColor(const QColor& c) { startingColor_ = c; }
  std::optional<QColor> endingColor() const { return endingColor_; }
  void setEndingColor(std::optional<QColor> c) { endingColor_ = std::move(c); }
  int angle() const { return angle_; }
  void setAngle(int degrees) { angle_ = degrees; }

  // The gradient's start and end points for a rectangle and an angle.
  static std::pair<QPointF, QPointF> gradientLine(const QRectF& rect, int angle);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor startingColor_ = QColor::fromRgbF(1, 1, 1);
  std::optional<QColor> endingColor_;
  int angle_ = 270;
};

// An image that acts like a button: a click sends clicked() once, on the
// release, wherever the pointer was let go.
class ClickableImageView : public QLabel {
  Q_OBJECT

 public:
  explicit ClickableImageView(QWidget* parent = nullptr);
  void setClickable(bool clickable);
  bool isClickable() const { return clickable_; }

 Q_SIGNALS:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool clickable_ = false;
};

// A one-line label that ends a text too long for it with an ellipsis
// rather than cutting a letter in half; its text stays whole for readers.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmora
