#include "app/StatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>

#include "ui/Images.h"

namespace velmora {

StatusItem::StatusItem(QObject* parent) : QObject(parent) {
  connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // StatusNotifierItem hosts send where they were clicked, and Qt drops
    // it; the pointer is still there.
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
      Q_EMIT clicked(QCursor::pos());
    else if (r == QSystemTrayIcon::MiddleClick)
      Q_EMIT middleClicked();
    else if (r == QSystemTrayIcon::Context)
      showMenuForHost();
  });
  // Shown with its first image (refresh): a tray icon without one is refused.
}

StatusItem::~StatusItem() { tray_.hide(); }

void StatusItem::setImage(const QString& name) {
  image_ = name;
  refresh();
}

void StatusItem::setAlternateImage(const QString& name) {
  alternate_ = name;
  refresh();
}

void StatusItem::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  refresh();
}

void StatusItem::refresh() {
  const QString name = shownImage();
  if (name.isEmpty() || name == shown_) return;
  shown_ = name;
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64})
    icon.addPixmap(images::pixmap(name, QSize(size, size)));
  tray_.setIcon(icon);
  if (!tray_.isVisible()) tray_.show();
}

QRect StatusItem::globalRect() const { return tray_.geometry(); }

void StatusItem::setContextMenu(QMenu* menu) {
  menu_ = menu;
  tray_.setContextMenu(menu);
}

void StatusItem::showMenuForHost() {
  // An XEmbed icon (it has a place) opens its menu itself; a host that asks
  // a StatusNotifierItem for its menu (ContextMenu, from hosts that do not
  // draw the exported menu) gets it at the pointer.
  if (!menu_ || menu_->isVisible() || !tray_.geometry().isEmpty()) return;
  menu_->popup(QCursor::pos());
}

void StatusItem::setToolTip(const QString& text) { tray_.setToolTip(text); }

}  // namespace velmora
