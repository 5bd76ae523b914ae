/*
 * Presents a QMenu tree as dbusmenu data: actions get integer ids, their state becomes property
 * maps, and layouts are built from both. An event filter on each menu it has walked notices
 * changed actions and schedules a refresh, which compares a fresh layout with the last one kept
 * and announces a new revision only on a difference. Host calls come in the other direction: ids
 * are turned back into actions or menus, then triggered or given the chance to update. The
 * streaming operators give the structures their wire form, and their types must be registered
 * before D-Bus can carry them.
 */
#include "app/DBusMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QDBusMetaType>
#include <QEvent>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QTimer>

namespace velmora {

// Recurses through the children, so a change at any depth makes two trees unequal. The order of
// children counts too: the same two items swapped are a difference.
bool operator==(const DBusMenuLayoutItem& a, const DBusMenuLayoutItem& b) {
  return a.id == b.id && a.properties == b.properties && a.children == b.children;
}

namespace {

// "Control+Shift+N" as dbusmenu spells it: [["Control", "Shift", "N"]].
QList<QStringList> shortcutFor(const QKeySequence& sequence) {
  // A sequence may hold several chords, and each becomes its own list: Ctrl+K, Ctrl+S gives
  // [["Control", "K"], ["Control", "S"]]. An empty sequence gives an empty list.
  QList<QStringList> keys;
  for (int i = 0; i < sequence.count(); ++i) {
    const QKeyCombination combination = sequence[i];
    QStringList names;
    const Qt::KeyboardModifiers m = combination.keyboardModifiers();
    if (m & Qt::ControlModifier) names << QStringLiteral("Control");
    if (m & Qt::AltModifier) names << QStringLiteral("Alt");
    if (m & Qt::ShiftModifier) names << QStringLiteral("Shift");
    if (m & Qt::MetaModifier) names << QStringLiteral("Super");
    names << QKeySequence(combination.key()).toString(QKeySequence::PortableText);
    keys << names;
  }
  return keys;
}

QVariantMap only(const QVariantMap& properties, const QStringList& names) {
  // An empty list of names asks for all properties, not for none. Names the item lacks are left
  // out of the result rather than sent with an empty value.
  if (names.isEmpty()) return properties;
  QVariantMap kept;
  for (const QString& name : names)
    if (properties.contains(name)) kept.insert(name, properties.value(name));
  return kept;
}

}  // namespace

// The children go out as an array of variants because a D-Bus signature cannot refer to itself.
// Wrapping a child calls this operator again for the next level, so the type must already be
// registered.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item) {
  arg.beginStructure();
  arg << item.id << item.properties;
  arg.beginArray(qMetaTypeId<QDBusVariant>());
  for (const DBusMenuLayoutItem& child : item.children)
    arg << QDBusVariant(QVariant::fromValue(child));
  arg.endArray();
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item) {
  arg.beginStructure();
  arg >> item.id >> item.properties;
  // The caller may pass an item that was used before; without this the children read now would be
  // added to the old ones.
  item.children.clear();
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    DBusMenuLayoutItem read;
    // A structure inside a variant arrives as a QDBusArgument still to be read, so it is taken out
    // and streamed by hand, which recurses into this operator for deeper levels.
    child.variant().value<QDBusArgument>() >> read;
    item.children << read;
  }
  arg.endArray();
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item) {
  arg.beginStructure();
  arg << item.id << item.properties;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item) {
  arg.beginStructure();
  arg >> item.id >> item.properties;
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& keys) {
  arg.beginStructure();
  arg << keys.id << keys.names;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& keys) {
  arg.beginStructure();
  arg >> keys.id >> keys.names;
  arg.endStructure();
  return arg;
}

// The fields must be written in the order the matching reader takes them and the signature (isvu)
// states; changing one side alone breaks the exchange.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event) {
  arg.beginStructure();
  arg << event.id << event.eventId << event.data << event.timestamp;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event) {
  arg.beginStructure();
  arg >> event.id >> event.eventId >> event.data >> event.timestamp;
  arg.endStructure();
  return arg;
}

void DBusMenuExporter::registerTypes() {
  // The static's initialiser runs once however many exporters are made; the later calls cost only
  // a check.
  static const bool registered = [] {
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<QList<DBusMenuItem>>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<QList<DBusMenuEvent>>();
    qDBusRegisterMetaType<QList<QStringList>>();
    return true;
  }();
  Q_UNUSED(registered);
}

DBusMenuExporter::DBusMenuExporter(QMenu* menu, QObject* parent) : QObject(parent), menu_(menu) {
  registerTypes();
  if (menu_) watch(menu_);
  // The first layout is the baseline for refresh, matching the starting revision 1. Building it
  // also hands out the ids and puts the event filter on each submenu. With no menu it is a root
  // without children.
  shown_ = layout(0, -1, {});
}

DBusMenuExporter::~DBusMenuExporter() {
  for (const QPointer<QMenu>& m : watched_)
    if (m) m->removeEventFilter(this);
}

QString DBusMenuExporter::textDirection() const {
  return QApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                            : QStringLiteral("ltr");
}

// Text after a tab is a shortcut hint and is cut off. For example "Rock && R&oll_1" becomes "Rock
// & R_oll__1": the pair gives a plain "&", the single one marks the "o", and the underscore is
// doubled. A lone "&" at the very end marks nothing and is dropped.
QString DBusMenuExporter::labelFor(const QString& actionText) {
  // Qt marks the mnemonic with "&" and writes "&&" for an "&"; dbusmenu
  // uses "_" and "__". A station's name may hold either character.
  const QString text = actionText.section(QLatin1Char('\t'), 0, 0);
  QString label;
  label.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('&')) {
      if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
        label += QLatin1Char('&');
        // Skips the second "&" of the pair, which would otherwise be read as a mnemonic mark for
        // the next letter.
        ++i;
      } else if (i + 1 < text.size()) {
        label += QLatin1Char('_');
      }
    } else if (c == QLatin1Char('_')) {
      label += QLatin1String("__");
    } else {
      label += c;
    }
  }
  return label;
}

// An action keeps its id for as long as it lives, whatever its place in the menu, so a host can go
// on using ids from an earlier layout. Numbers are counted upwards and not given out again; 0 is
// left for the root.
int DBusMenuExporter::idOf(QAction* action) {
  auto found = ids_.constFind(action);
  if (found != ids_.constEnd()) return *found;
  const int id = nextId_++;
  ids_.insert(action, id);
  actions_.insert(id, action);
  // The map is keyed by address, and a new action may be created at the address of a dead one.
  // Removing the entry keeps it from inheriting the old id. The pointer serves only as a key here
  // and is not dereferenced.
  connect(action, &QObject::destroyed, this, [this, action, id] {
    ids_.remove(action);
    actions_.remove(id);
  });
  return id;
}

QAction* DBusMenuExporter::actionOf(int id) const { return actions_.value(id).data(); }

QMenu* DBusMenuExporter::menuOf(int id) const {
  if (id == 0) return menu_.data();
  QAction* action = actionOf(id);
  return action ? action->menu() : nullptr;
}

// Mostly departures from the defaults are written: an item with no "visible" or "enabled" entry is
// visible and enabled. Visibility comes first because a separator returns early and may be hidden
// as well.
QVariantMap DBusMenuExporter::propertiesOf(QAction* action) const {
  QVariantMap p;
  if (!action->isVisible()) p.insert(QStringLiteral("visible"), false);
  if (action->isSeparator()) {
    p.insert(QStringLiteral("type"), QStringLiteral("separator"));
    return p;
  }
  p.insert(QStringLiteral("label"), labelFor(action->text()));
  if (!action->isEnabled()) p.insert(QStringLiteral("enabled"), false);
  if (action->isCheckable()) {
    const QActionGroup* group = action->actionGroup();
    p.insert(QStringLiteral("toggle-type"),
             group && group->isExclusive() ? QStringLiteral("radio") : QStringLiteral("checkmark"));
    p.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
  }
  if (action->menu()) p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  if (!action->shortcut().isEmpty())
    p.insert(QStringLiteral("shortcut"), QVariant::fromValue(shortcutFor(action->shortcut())));
  const QIcon icon = action->icon();
  if (!icon.isNull() && action->isIconVisibleInMenu()) {
    // A themed icon travels as its name, so the host can draw it from its own theme; one without a
    // name is sent as PNG bytes.
    if (!icon.name().isEmpty()) {
      p.insert(QStringLiteral("icon-name"), icon.name());
    } else {
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      icon.pixmap(16, 16).save(&buffer, "PNG");
      p.insert(QStringLiteral("icon-data"), png);
    }
  }
  return p;
}

DBusMenuLayoutItem DBusMenuExporter::itemFor(int id, QMenu* submenu, const QVariantMap& properties,
                                             int depth, const QStringList& names) {
  DBusMenuLayoutItem item;
  item.id = id;
  item.properties = only(properties, names);
  // Depth counts the levels still to go: 0 stops here, 1 gives the children without theirs, and a
  // negative value stays at -1 and so reaches every level.
  if (!submenu || depth == 0) return item;
  // Watching while walking is how submenus added later come under the event filter: the refresh
  // that first meets them also starts to follow them.
  watch(submenu);
  for (QAction* action : submenu->actions())
    item.children << itemFor(idOf(action), action->menu(), propertiesOf(action),
                             depth < 0 ? -1 : depth - 1, names);
  return item;
}

DBusMenuLayoutItem DBusMenuExporter::layout(int parentId, int depth, const QStringList& names) {
  if (parentId == 0) {
    QVariantMap root{{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    return itemFor(0, menu_.data(), root, depth, names);
  }
  QAction* action = actionOf(parentId);
  if (!action) return {};
  return itemFor(parentId, action->menu(), propertiesOf(action), depth, names);
}

void DBusMenuExporter::watch(QMenu* menu) {
  // The list holds guarded pointers, so a deleted menu's entry reads as null and does not match a
  // new menu that happens to get the same address.
  for (const QPointer<QMenu>& m : watched_)
    if (m == menu) return;
  watched_ << menu;
  menu->installEventFilter(this);
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
    case QEvent::ActionRemoved:
      scheduleRefresh();
      break;
    default:
      break;
  }
  // The events are only observed; passing them on lets the menu handle them as usual.
  return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::scheduleRefresh() {
  // A change of state passes through many actions at once: one comparison
  // and at most one announcement for all of them.
  if (refreshPending_) return;
  refreshPending_ = true;
  // A zero timer runs once control is back in the event loop, after the present batch of changes
  // is finished.
  QTimer::singleShot(0, this, [this] { refresh(); });
}

bool DBusMenuExporter::refresh() {
  // Cleared first, so a change made from now on can schedule another round. When prepareToShow
  // calls this directly, a timer already queued still fires, finds nothing different and stays
  // quiet.
  refreshPending_ = false;
  DBusMenuLayoutItem now = layout(0, -1, {});
  if (now == shown_) return false;
  shown_ = std::move(now);
  // Raised before the signal, so a host that answers it with GetLayout receives the same revision
  // number it was told of.
  ++revision_;
  Q_EMIT LayoutUpdated(revision_, 0);
  return true;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutItem& layout) {
  if (parentId != 0 && !actionOf(parentId)) {
    // An error reply needs a D-Bus message to answer; a direct call from C++ has none and just
    // gets the revision, with the layout left as it was.
    if (calledFromDBus())
      sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu item %1").arg(parentId));
    return revision_;
  }
  // The out parameter hides the method of the same name, hence the explicit this.
  layout = this->layout(parentId, recursionDepth, propertyNames);
  return revision_;
}

QList<DBusMenuItem> DBusMenuExporter::GetGroupProperties(const QList<int>& ids,
                                                         const QStringList& propertyNames) {
  QList<DBusMenuItem> items;
  for (const int id : ids) {
    if (id == 0) {
      items << DBusMenuItem{
          0,
          only({{QStringLiteral("children-display"), QStringLiteral("submenu")}}, propertyNames)};
    } else if (QAction* action = actionOf(id)) {
      // Ids that are no longer known are passed over, so the answer may be shorter than the
      // request.
      items << DBusMenuItem{id, only(propertiesOf(action), propertyNames)};
    }
  }
  return items;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
  QAction* action = actionOf(id);
  if (!action && id != 0) {
    if (calledFromDBus())
      sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu item %1").arg(id));
    return QDBusVariant(QString());
  }
  const QVariantMap properties = action ? propertiesOf(action) : QVariantMap();
  return QDBusVariant(properties.value(name));
}

bool DBusMenuExporter::dispatch(int id, const QString& eventId) {
  if (id != 0 && !actionOf(id)) return false;
  if (eventId == QLatin1String("clicked")) {
    // Triggered once the host has its answer: what the action opens may
    // run an event loop of its own (a dialog).
    QPointer<QAction> action = actionOf(id);
    // The state is tested when the timer fires, not when the click came in: by then the action may
    // be gone, disabled or hidden. An action with a submenu is not triggered, and neither is the
    // root, which has no action.
    QTimer::singleShot(0, this, [action] {
      if (action && action->isEnabled() && action->isVisible() && !action->menu())
        action->trigger();
    });
  } else if (eventId == QLatin1String("opened")) {
    prepareToShow(id);
  } else if (eventId == QLatin1String("closed")) {
    if (QMenu* menu = menuOf(id)) Q_EMIT menu->aboutToHide();
  }
  return true;
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
  dispatch(id, eventId);
}

QList<int> DBusMenuExporter::EventGroup(const QList<DBusMenuEvent>& events) {
  QList<int> unknown;
  for (const DBusMenuEvent& e : events)
    if (!dispatch(e.id, e.eventId)) unknown << e.id;
  return unknown;
}

bool DBusMenuExporter::prepareToShow(int id) {
  QMenu* menu = menuOf(id);
  if (!menu) return false;
  // What a popup does before it shows: the owner brings the items up to date.
  Q_EMIT menu->aboutToShow();
  // Refreshing at once, instead of waiting for the timer, lets the answer say whether the owner's
  // update changed anything. The comparison covers the whole tree, not just this submenu.
  return refresh();
}

bool DBusMenuExporter::AboutToShow(int id) { return prepareToShow(id); }

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
  QList<int> updates;
  for (const int id : ids) {
    if (id != 0 && !actionOf(id)) {
      idErrors << id;
      continue;
    }
    // As each refresh takes in the whole tree, a change is credited to the first id whose
    // preparation brought it out; for ids 3 and 5 altered together by the first call, only 3 is
    // listed.
    if (prepareToShow(id)) updates << id;
  }
  return updates;
}

}  // namespace velmora
