#include "app/StatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QWheelEvent>

#include "app/StatusNotifierItem.h"
#include "ui/Images.h"
#include "ui/PlainText.h"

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

std::optional<StatusItem::Kind> StatusItem::availableKind() {
  if (StatusNotifierItem::hostAvailable()) return Kind::StatusNotifierItem;
  if (QSystemTrayIcon::isSystemTrayAvailable()) return Kind::XEmbed;
  return std::nullopt;
}

StatusItem::StatusItem(Kind kind, QObject* parent) : QObject(parent) {
  briefTimer_.setSingleShot(true);
  briefTimer_.setInterval(kBriefMs);
  connect(&briefTimer_, &QTimer::timeout, this, [this] {
    brief_.clear();
    showToolTip();
  });
  if (kind == Kind::StatusNotifierItem) {
    auto sni = std::make_unique<StatusNotifierItem>();
    if (sni->isRegistered()) sni_ = std::move(sni);
  }
  if (sni_) {
    connect(sni_.get(), &StatusNotifierItem::activated, this, [this](const QPoint& at) {
      // Hosts that do not say where (Wayland's) leave the pointer to go by.
      Q_EMIT clicked(at.isNull() ? QCursor::pos() : at);
    });
    connect(sni_.get(), &StatusNotifierItem::secondaryActivated, this,
            [this] { Q_EMIT middleClicked(); });
    connect(sni_.get(), &StatusNotifierItem::contextMenuRequested, this,
            [this](const QPoint& at) { showMenuAt(at.isNull() ? QCursor::pos() : at); });
    connect(sni_.get(), &StatusNotifierItem::scrolled, this, [this](int delta, bool horizontal) {
      if (!horizontal) stepVolume(wheel_.addHostDelta(delta));
    });
    return;
  }
  tray_ = std::make_unique<QSystemTrayIcon>();
  // Qt's XEmbed icon hands its wheel events to the tray object.
  tray_->installEventFilter(this);
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
              Q_EMIT clicked(QCursor::pos());
            else if (r == QSystemTrayIcon::MiddleClick)
              Q_EMIT middleClicked();
            else if (r == QSystemTrayIcon::Context && tray_->geometry().isEmpty())
              // Qt's own StatusNotifierItem, where a host came up between
              // our look and Qt's: its host asks for the menu.
              showMenuAt(QCursor::pos());
          });
  // Shown with its first image (refresh): a tray icon without one is refused.
}

StatusItem::~StatusItem() {
  if (tray_) tray_->hide();
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tray_.get() && event->type() == QEvent::Wheel) {
    const auto* e = static_cast<QWheelEvent*>(event);
    stepVolume(wheel_.addAngle(e->angleDelta().y()));
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void StatusItem::stepVolume(int steps) {
  if (steps != 0) Q_EMIT volumeStepsRequested(steps);
}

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

bool StatusItem::isShown() const { return sni_ ? sni_->isRegistered() : tray_->isVisible(); }

void StatusItem::refresh() {
  const QString name = shownImage();
  if (name.isEmpty() || name == shown_) return;
  shown_ = name;
  QIcon drawn;
  for (const int size : {16, 22, 24, 32, 48, 64})
    drawn.addPixmap(images::pixmap(name, QSize(size, size)));
  // Installed, each state is an icon of the theme as well: a host then
  // draws it by name at its own size (one name per state, so a host that
  // caches by name still shows each change). Run from the build tree, the
  // pixmaps alone.
  const QString themed = themeName(name);
  if (sni_) {
    sni_->setIcon(!themed.isEmpty() && QIcon::hasThemeIcon(themed) ? themed : QString(), drawn);
    return;
  }
  tray_->setIcon(themed.isEmpty() ? drawn : QIcon::fromTheme(themed, drawn));
  if (!tray_->isVisible()) tray_->show();
}

QRect StatusItem::globalRect() const { return tray_ ? tray_->geometry() : QRect(); }

void StatusItem::setContextMenu(QMenu* menu) {
  menu_ = menu;
  if (sni_)
    sni_->setMenu(menu);
  else
    tray_->setContextMenu(menu);
}

void StatusItem::showMenuAt(const QPoint& at) {
  // For hosts that ask the item to show its menu (ContextMenu) rather than
  // drawing the exported one.
  if (!menu_ || menu_->isVisible()) return;
  menu_->popup(at);
}

void StatusItem::setToolTip(const QString& text) {
  toolTip_ = text;
  if (brief_.isEmpty()) showToolTip();
}

void StatusItem::showBriefly(const QString& text) {
  brief_ = text;
  briefTimer_.start();
  showToolTip();
  // An XEmbed tray shows a tool tip only when the pointer comes to rest;
  // the pointer is on the icon, turning the wheel.
  if (tray_ && tray_->isVisible()) {
    const QRect icon = tray_->geometry();
    QToolTip::showText(icon.isEmpty() ? QCursor::pos() : icon.center(), toolTip());
  }
}

QString StatusItem::toolTip() const {
  return plaintext::forToolTip(brief_.isEmpty() ? toolTip_ : brief_);
}

void StatusItem::showToolTip() {
  const QString shown = brief_.isEmpty() ? toolTip_ : brief_;
  if (sni_)
    sni_->setToolTip(shown);
  else
    tray_->setToolTip(plaintext::forToolTip(shown));
}

}  // namespace velmora
