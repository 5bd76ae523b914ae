#pragma once

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QMenu;

namespace velmora {

// The shapes a com.canonical.dbusmenu client reads: an item with its
// properties and children, (ia{sv}av); an item's properties, (ia{sv}); the
// names of properties an item lost, (ias); an event, (isvu).
struct DBusMenuLayoutItem {
  int id = 0;
  QVariantMap properties;
  QList<DBusMenuLayoutItem> children;
};
struct DBusMenuItem {
  int id = 0;
  QVariantMap properties;
};
struct DBusMenuItemKeys {
  int id = 0;
  QStringList names;
};
struct DBusMenuEvent {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};

bool operator==(const DBusMenuLayoutItem& a, const DBusMenuLayoutItem& b);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& keys);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& keys);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event);

// A QMenu as a com.canonical.dbusmenu object, for a StatusNotifierItem host
// to draw as its own menu. What the host shows follows the menu's actions
// (text, enabled, visible, checked, submenus) as they change; a click the
// host reports triggers the action, and a host about to show a (sub)menu
// lets it update first, as a popup would (aboutToShow).
class DBusMenuExporter : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  explicit DBusMenuExporter(QMenu* menu, QObject* parent = nullptr);
  ~DBusMenuExporter() override;

  static void registerTypes();

  uint version() const { return 3; }
  QString textDirection() const;
  QString status() const { return QStringLiteral("normal"); }
  QStringList iconThemePath() const { return {}; }

  // The menu as a client gets it; `depth` -1 for all levels.
  DBusMenuLayoutItem layout(int parentId, int depth, const QStringList& names);
  uint revision() const { return revision_; }
  // A label as dbusmenu writes it: "_" marks the mnemonic, "__" is an "_".
  static QString labelFor(const QString& actionText);

 public Q_SLOTS:
  Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                              velmora::DBusMenuLayoutItem& layout);
  Q_SCRIPTABLE QList<velmora::DBusMenuItem> GetGroupProperties(const QList<int>& ids,
                                                               const QStringList& propertyNames);
  Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString& name);
  Q_SCRIPTABLE void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  Q_SCRIPTABLE QList<int> EventGroup(const QList<velmora::DBusMenuEvent>& events);
  Q_SCRIPTABLE bool AboutToShow(int id);
  Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

 Q_SIGNALS:
  Q_SCRIPTABLE void ItemsPropertiesUpdated(const QList<velmora::DBusMenuItem>& updated,
                                           const QList<velmora::DBusMenuItemKeys>& removed);
  Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);
  Q_SCRIPTABLE void ItemActivationRequested(int id, uint timestamp);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int idOf(QAction* action);
  QAction* actionOf(int id) const;
  QMenu* menuOf(int id) const;
  QVariantMap propertiesOf(QAction* action) const;
  DBusMenuLayoutItem itemFor(int id, QMenu* submenu, const QVariantMap& properties, int depth,
                             const QStringList& names);
  void watch(QMenu* menu);
  // Compares the menu with what clients last had; a difference is a new
  // revision, announced once the event loop comes round.
  bool refresh();
  void scheduleRefresh();
  bool prepareToShow(int id);
  bool dispatch(int id, const QString& eventId);

  QPointer<QMenu> menu_;
  QHash<QAction*, int> ids_;
  QHash<int, QPointer<QAction>> actions_;
  QList<QPointer<QMenu>> watched_;
  int nextId_ = 1;
  uint revision_ = 1;
  DBusMenuLayoutItem shown_;
  bool refreshPending_ = false;
};

}  // namespace velmora

Q_DECLARE_METATYPE(velmora::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(velmora::DBusMenuItem)
Q_DECLARE_METATYPE(velmora::DBusMenuItemKeys)
Q_DECLARE_METATYPE(velmora::DBusMenuEvent)
