// Test support: org.freedesktop.Notifications as a desktop's server
// answers it, on the session bus, keeping what it was asked to show.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace velmora::test {

// On a connection of its own.
class NotificationServer : public QDBusVirtualObject {
 public:
  // One accepted Notify call: what the client sent and the id it was answered with.
  struct Shown {
    uint replaces;
    QString summary;
    QString body;
    QVariantMap hints;
    uint id;
  };
  // Entries are in order of arrival. A replacement adds an entry and leaves the earlier one in
  // place, so this is a history of calls.
  QList<Shown> shown;

  // The object is registered before the name, so a client that sees the name finds the object
  // already there.
  bool start() {
    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
        QDBusConnection::SessionBus, QStringLiteral("notifications")));
    return bus_->registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
           bus_->registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  ~NotificationServer() override {
    bus_->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus_->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
  }
  QString introspect(const QString&) const override { return {}; }
  QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};

  // Returning true marks the message as answered here; false leaves it unhandled.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() == QLatin1String("GetCapabilities")) {
      connection.send(message.createReply(QVariant::fromValue(capabilities)));
      return true;
    }
    if (message.member() != QLatin1String("Notify")) return false;
    const QList<QVariant> a = message.arguments();
    if (a.size() != 8) return false;
    // A replaced notification keeps its id, as servers do.
    const uint replaces = a[1].toUInt();
    // Two new notifications get 1 and 2; a third call replacing 1 is answered with 1, and lastId_
    // stays at 2.
    const uint id = replaces ? replaces : ++lastId_;
    // The hints arrive still marshalled as a D-Bus argument, so they need qdbus_cast and not a
    // plain toMap().
    shown.append({replaces, a[3].toString(), a[4].toString(), qdbus_cast<QVariantMap>(a[6]), id});
    connection.send(message.createReply(QVariant::fromValue(id)));
    return true;
  }

 private:
  std::unique_ptr<QDBusConnection> bus_;
  uint lastId_ = 0;
};

}  // namespace velmora::test
