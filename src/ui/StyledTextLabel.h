#pragma once

#include <QColor>
#include <QLabel>

#include "ui/StyledText.h"

namespace velmora {

// A one-line label that draws styled runs, vertically centred in its frame
// (half a pixel above the middle, as the design has it). The plain text is
// also set as the QLabel's text, so screen readers read it. It never asks
// for more width than it gets: long lines are fitted by the caller.
class StyledTextLabel : public QLabel {
  Q_OBJECT

 public:
  explicit StyledTextLabel(QWidget* parent = nullptr);

  void setStyledText(const StyledText& text);
  void setPlainLine(const QString& text);
  const StyledText& styledText() const { return text_; }

  // The colour of runs without their own; fixed colours are made legible
  // on a dark palette when drawn.
  void setBaseColor(const QColor& color);
  QColor baseColor() const { return baseColor_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void styledTextChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StyledText text_;
  QColor baseColor_ = Qt::black;
};

}  // namespace velmora
