#include "app/StatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QMenu>

#include "ui/Images.h"

namespace velmora {

QString StatusItem::themeName(const QString& image) {
  static const QHash<QString, QString> names{
      {QStringLiteral("iconVLMenuBarPlayN"), QStringLiteral("velmora-tray-playing")},
      {QStringLiteral("iconVLMenuBarPlayH"), QStringLiteral("velmora-tray-playing-active")},
      {QStringLiteral("iconVLMenuBarPauseN"), QStringLiteral("velmora-tray-paused")},
      {QStringLiteral("iconVLMenuBarPauseH"), QStringLiteral("velmora-tray-paused-active")},
  };
  return names.value(image);
}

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
  QIcon drawn;
  for (const int size : {16, 22, 24, 32, 48, 64})
    drawn.addPixmap(images::pixmap(name, QSize(size, size)));
  // Installed, each state is an icon of the theme as well: a
  // StatusNotifierItem host then draws it by name at its own size (one name
  // per state, so a host that caches by name still shows each change).
  // Run from the build tree, the pixmaps alone.
  const QString themed = themeName(name);
  tray_.setIcon(themed.isEmpty() ? drawn : QIcon::fromTheme(themed, drawn));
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
