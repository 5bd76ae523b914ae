#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QStyledItemDelegate>
#include <QTableView>

namespace velmora {

// A table that knows which row the pointer is over, redrawing at most the
// two rows concerned when that changes, so a delegate can mark the hovered
// row. By default the pointer entering the table also gives it the keyboard
// focus.
class ROTableView : public QTableView {
  Q_OBJECT

 public:
  explicit ROTableView(QWidget* parent = nullptr);

  int mouseOverRow() const { return mouseOverRow_; }
  void setMouseOverRow(int row) { mouseOverRow_ = row; }
  void setTakesFocusOnHover(bool takes) { takesFocusOnHover_ = takes; }

  // How many row rectangles hovering has asked to redraw (tests).
  int hoverRedraws() const { return hoverRedraws_; }

 protected:
  bool viewportEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void redrawRow(int row);

  bool mouseOverView_ = false;
  int mouseOverRow_ = -1;
  int lastOverRow_ = -1;
  bool takesFocusOnHover_ = true;
  int hoverRedraws_ = 0;
};

// The station table: selected rows under a teal gradient (grey while the
// table is not the focused view of the active window) with white text;
// other rows in dark grey, type-ahead by name, Enter or Space to play.
class MainTableView : public ROTableView {
  Q_OBJECT

 public:
  explicit MainTableView(QWidget* parent = nullptr);

  // The selection draws in the active colours: the table has the focus in
  // the active window.
  bool isActive() const;
  // The gradient of a selected row, top colour first.
  static std::pair<QColor, QColor> selectionColors(bool active);
  // The text colour of rows that are not selected, for this palette.
  QColor rowTextColor() const;

  void keyboardSearch(const QString& search) override;

 Q_SIGNALS:
  // Enter, Space or a double click on a row.
  void rowActivated(int row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QElapsedTimer lastTypeAhead_;
};

// Draws the station table's cells for MainTableView.
class StationRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace velmora
