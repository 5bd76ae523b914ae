/*
 * Draws the station table and turns mouse and keyboard input into row activations. ROTableView
 * follows the pointer and asks for repaints of the rows it leaves and enters; MainTableView adds
 * activation, type-ahead and the outline of the current row. StationRowDelegate paints the cells
 * and reads the hovered row and the active state back from the table, so a change in either shows
 * only after a repaint, which the event handlers ask for.
 */
#include "ui/TableViews.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleOptionHeader>

#include "ui/Ink.h"

namespace velmora {

ROTableView::ROTableView(QWidget* parent) : QTableView(parent) {
  setMouseTracking(true);
  viewport()->setMouseTracking(true);  // moves without a button reach the rows
}

bool ROTableView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      mouseOverView_ = true;
      if (takesFocusOnHover_) setFocus(Qt::MouseFocusReason);
      break;
    case QEvent::Leave:
      mouseOverView_ = false;
      // update() only schedules the paint, so by the time the row is drawn mouseOverRow_ is
      // already -1 and the tint is gone.
      redrawRow(mouseOverRow_);
      mouseOverRow_ = -1;
      lastOverRow_ = -1;
      break;
    default:
      break;
  }
  return QTableView::viewportEvent(event);
}

void ROTableView::mouseMoveEvent(QMouseEvent* event) {
  QTableView::mouseMoveEvent(event);
  // A move is proof enough: the pointer may have been inside before the
  // table appeared, and then no Enter came.
  mouseOverView_ = true;
  // Below the last row rowAt() gives -1, which redrawRow() ignores.
  mouseOverRow_ = rowAt(event->position().toPoint().y());
  // Moves within one row end here and cost no repaint.
  if (mouseOverRow_ == lastOverRow_) return;
  redrawRow(lastOverRow_);
  lastOverRow_ = mouseOverRow_;
  redrawRow(mouseOverRow_);
}

void ROTableView::redrawRow(int row) {
  if (row < 0) return;
  ++hoverRedraws_;
  // The full width, because the hover tint is painted in every cell of the row.
  viewport()->update(QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
}

namespace {

// Header titles start where the cells' texts do, not at the very edge.
class HeaderStyle : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_HeaderLabel) {
      if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option)) {
        // The option is const, so the shift is made on a copy; only the left edge moves, by 4
        // pixels.
        QStyleOptionHeader shifted(*header);
        if (!shifted.text.isEmpty()) shifted.rect.adjust(4, 0, 0, 0);
        QProxyStyle::drawControl(element, &shifted, painter, widget);
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

}  // namespace

MainTableView::MainTableView(QWidget* parent) : ROTableView(parent) {
  auto* headerStyle = new HeaderStyle;
  // setStyle() does not take ownership; as the header's child the style is deleted with it.
  headerStyle->setParent(horizontalHeader());
  horizontalHeader()->setStyle(headerStyle);
  setItemDelegate(new StationRowDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setAlternatingRowColors(true);
  setWordWrap(false);
  // Tab then leaves the table instead of walking from cell to cell.
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(true);
  setSortingEnabled(false);  // the window runs its own three-click cycle
}

bool MainTableView::isActive() const { return hasFocus() && window()->isActiveWindow(); }

std::pair<QColor, QColor> MainTableView::selectionColors(bool active) {
  if (active) return {QColor(30, 130, 145), QColor(20, 120, 135)};
  return {QColor(190, 190, 190), QColor(150, 150, 150)};
}

QColor MainTableView::rowTextColor() const {
  return ink::legible(QColor::fromRgbF(0.267f, 0.267f, 0.267f), palette().color(QPalette::Base));
}

void MainTableView::keyboardSearch(const QString& search) {
  // Restarted at each search key, so the pause measured in keyPressEvent() counts from the last
  // one.
  lastTypeAhead_.start();
  // Type-ahead finds stations by name, whichever cell the user last clicked.
  const QModelIndex current = currentIndex();
  // The base class searches the column of the current index, so the current cell moves to column 0
  // first; NoUpdate leaves the selection as it is.
  if (current.isValid() && current.column() != 0)
    selectionModel()->setCurrentIndex(current.siblingAtColumn(0), QItemSelectionModel::NoUpdate);
  QTableView::keyboardSearch(search);
}

void MainTableView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Within a name being typed, a space is part of the name.
  const bool typing =
      lastTypeAhead_.isValid() && lastTypeAhead_.elapsed() < QApplication::keyboardInputInterval();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || (key == Qt::Key_Space && !typing)) &&
      event->modifiers() == Qt::NoModifier) {
    // Without a current row nothing is activated and the key goes on to the base class.
    if (currentIndex().isValid()) {
      Q_EMIT rowActivated(currentIndex().row());
      event->accept();
      return;
    }
  }
  ROTableView::keyPressEvent(event);
}

void MainTableView::mouseDoubleClickEvent(QMouseEvent* event) {
  ROTableView::mouseDoubleClickEvent(event);
  // A double click below the last row gives an invalid index and activates nothing.
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid()) Q_EMIT rowActivated(index.row());
}

void MainTableView::focusInEvent(QFocusEvent* event) {
  ROTableView::focusInEvent(event);
  viewport()->update();  // the selection turns teal
}

void MainTableView::focusOutEvent(QFocusEvent* event) {
  ROTableView::focusOutEvent(event);
  viewport()->update();  // and grey
}

bool MainTableView::event(QEvent* event) {
  // isActive() also asks for the active window, so the selection's colours change with it.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
    viewport()->update();
  return ROTableView::event(event);
}

void MainTableView::paintEvent(QPaintEvent* event) {
  // The base class paints the cells first; drawn earlier, the outline would be covered by their
  // backgrounds.
  ROTableView::paintEvent(event);
  // The keyboard's row, outlined across the whole row, while the table has the focus.
  const QModelIndex current = currentIndex();
  if (!hasFocus() || !current.isValid()) return;
  const int y = rowViewportPosition(current.row());
  if (y < 0 && y + rowHeight(current.row()) < 0) return;
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const bool selected = selectionModel()->isRowSelected(current.row(), QModelIndex());
  QColor c = selected ? QColor(Qt::white) : palette().color(QPalette::Highlight);
  c.setAlpha(selected ? 160 : 220);
  p.setPen(QPen(c, 1.0, selected ? Qt::DotLine : Qt::SolidLine));
  // The outline ends with the last column or the viewport, whichever is narrower: a viewport of
  // 600 with columns totalling 450 gives 449, and the rectangle runs from 1.5 to 448.5.
  const int right = std::min(viewport()->width(), horizontalHeader()->length()) - 1;
  // The half pixels centre the one-pixel pen on whole pixels, which keeps straight edges sharp
  // under antialiasing.
  p.drawRoundedRect(QRectF(1.5, y + 1.5, right - 2.0, rowHeight(current.row()) - 3.0), 3, 3);
}

void StationRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  QStyleOptionViewItem opt(option);
  initStyleOption(&opt, index);
  // Null in any other view; a cell there gets the inactive selection colours, no hover tint and
  // the palette's text colour.
  const auto* table = qobject_cast<const MainTableView*>(opt.widget);
  const bool selected = opt.state & QStyle::State_Selected;
  painter->save();
  if (selected) {
    const auto [top, bottom] = MainTableView::selectionColors(table && table->isActive());
    QLinearGradient g(opt.rect.topLeft(), opt.rect.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    painter->fillRect(opt.rect, g);
  } else {
    if (opt.features & QStyleOptionViewItem::Alternate)
      painter->fillRect(opt.rect, opt.palette.alternateBase());
    if (table && table->mouseOverRow() == index.row()) {
      QColor hover = opt.palette.color(QPalette::Highlight);
      // Mostly transparent (28 of 255), so the alternate background still shows through.
      hover.setAlpha(28);
      painter->fillRect(opt.rect, hover);
    }
  }
  const QColor textColor = selected ? QColor(Qt::white)
                           : table  ? table->rowTextColor()
                                    : opt.palette.color(QPalette::Text);
  const QRect content = opt.rect.adjusted(6, 0, -6, 0);
  // A cell shows its icon or its text, not both. The icon is centred in the whole cell and shrinks
  // in a row lower than 14 pixels.
  if (!opt.icon.isNull()) {
    const int side = std::min(14, content.height());
    QRect iconRect(0, 0, side, side);
    iconRect.moveCenter(opt.rect.center());
    opt.icon.paint(painter, iconRect);
  } else if (!opt.text.isEmpty()) {
    painter->setFont(opt.font);
    painter->setPen(textColor);
    const QString text = opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, content.width());
    painter->drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
  }
  painter->restore();
}

QSize StationRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  // At least 10 pixels more than the font's height: a font 16 high gives a row of 26 or more.
  s.setHeight(std::max(s.height(), option.fontMetrics.height() + 10));
  return s;
}

}  // namespace velmora
