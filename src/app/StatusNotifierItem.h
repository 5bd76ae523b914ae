#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>

class QDBusServiceWatcher;
class QMenu;

namespace velmora {

class DBusMenuExporter;

// One image as a StatusNotifierItem host takes it: ARGB32 in network byte
// order, (iiay).
struct SniImage {
  int width = 0;
  int height = 0;
  QByteArray argb;
};
using SniImageList = QList<SniImage>;
// (icon name, icon images, title, description); the description is markup.
struct SniToolTip {
  QString iconName;
  SniImageList images;
  QString title;
  QString description;
};

QDBusArgument& operator<<(QDBusArgument& arg, const SniImage& image);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniImage& image);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip);

// Velmora's tray icon on desktops whose panel hosts StatusNotifierItems
// (KDE Plasma, XFCE, GNOME's AppIndicator extension, most Wayland bars):
// the item and its menu (com.canonical.dbusmenu) on the session bus,
// registered with the panel's org.kde.StatusNotifierWatcher, and again
// whenever the watcher comes back (a panel restarted). Unlike Qt's tray
// class it passes on where the host was clicked and the wheel.
class StatusNotifierItem : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconThemePath READ iconThemePath)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(velmora::SniImageList IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ emptyName)
  Q_PROPERTY(velmora::SniImageList OverlayIconPixmap READ noImages)
  Q_PROPERTY(QString AttentionIconName READ emptyName)
  Q_PROPERTY(velmora::SniImageList AttentionIconPixmap READ noImages)
  Q_PROPERTY(QString AttentionMovieName READ emptyName)
  Q_PROPERTY(velmora::SniToolTip ToolTip READ toolTip)

 public:
  static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

  explicit StatusNotifierItem(QDBusConnection bus = QDBusConnection::sessionBus(),
                              QObject* parent = nullptr);
  ~StatusNotifierItem() override;

  // Whether a panel on `bus` shows StatusNotifierItems now: a watcher is
  // there and says a host is registered. Asks the bus (briefly blocking).
  static bool hostAvailable(QDBusConnection bus = QDBusConnection::sessionBus());
  static void registerTypes();

  // The bus name the item is served under; empty when the bus refused it.
  QString serviceName() const { return service_; }
  bool isRegistered() const { return !service_.isEmpty(); }

  // The icon by its theme name (empty where none is installed) and as
  // images, for hosts that draw no theme icon.
  void setIcon(const QString& themeName, const QIcon& drawn);
  // The tool tip: a fixed title and a plain-text description, sent as
  // escaped markup (hosts render it as such).
  void setToolTip(const QString& plainText);
  QString toolTipText() const { return toolTip_; }
  void setMenu(QMenu* menu);
  DBusMenuExporter* menuExporter() const { return menu_.get(); }

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return QStringLiteral("velmora"); }
  QString title() const { return QStringLiteral("Velmora"); }
  QString status() const { return QStringLiteral("Active"); }
  int windowId() const { return 0; }
  QString iconThemePath() const { return {}; }
  QDBusObjectPath menu() const;
  bool itemIsMenu() const { return false; }
  QString iconName() const { return iconName_; }
  SniImageList iconPixmap() const { return images_; }
  QString emptyName() const { return {}; }
  SniImageList noImages() const { return {}; }
  SniToolTip toolTip() const;

  static SniImageList imagesOf(const QIcon& icon);

 public Q_SLOTS:
  Q_SCRIPTABLE void ContextMenu(int x, int y);
  Q_SCRIPTABLE void Activate(int x, int y);
  Q_SCRIPTABLE void SecondaryActivate(int x, int y);
  Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);

 Q_SIGNALS:
  Q_SCRIPTABLE void NewTitle();
  Q_SCRIPTABLE void NewIcon();
  Q_SCRIPTABLE void NewAttentionIcon();
  Q_SCRIPTABLE void NewOverlayIcon();
  Q_SCRIPTABLE void NewToolTip();
  Q_SCRIPTABLE void NewStatus(const QString& status);
  Q_SCRIPTABLE void NewMenu();

  // What a host asked for; `at` is where on the screen it was clicked, or
  // a null point where the host does not say (Wayland hosts send 0,0).
  void activated(const QPoint& at);
  void secondaryActivated(const QPoint& at);
  void contextMenuRequested(const QPoint& at);
  // The wheel, in the host's units (see WheelSteps).
  void scrolled(int delta, bool horizontal);

 private:
  void registerWithWatcher();

  QDBusConnection bus_;
  QString service_;
  std::unique_ptr<DBusMenuExporter> menu_;
  QDBusServiceWatcher* watcher_ = nullptr;
  QString iconName_;
  SniImageList images_;
  QString toolTip_;
};

}  // namespace velmora

Q_DECLARE_METATYPE(velmora::SniImage)
Q_DECLARE_METATYPE(velmora::SniImageList)
Q_DECLARE_METATYPE(velmora::SniToolTip)
