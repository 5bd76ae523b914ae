// Test support: asking Velmora's objects on the session bus what a desktop
// asks them. The object lives in the test's own process, so every call goes
// out asynchronously and is waited for with the event loop turning.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QList>
#include <QVariant>

#include "Wait.h"

namespace velmora::test {

// A property of `interface` on the object at `service`/`path`; invalid when
// no answer came.
inline QVariant sessionBusProperty(const QString& service, const QString& path,
                                   const QString& interface, const QString& name) {
  QDBusMessage get = QDBusMessage::createMethodCall(
      service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << interface << name;
  QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(get);
  waitFor([&] { return call.isFinished(); }, 5000);
  const QList<QVariant> args = call.reply().arguments();
  return args.isEmpty() ? QVariant() : args.first().value<QDBusVariant>().variant();
}

// A StatusNotifierItem's icon pixmaps, a(iiay), read on from `arg`: the
// bytes of each.
inline QList<QByteArray> readSniPixmaps(const QDBusArgument& arg) {
  QList<QByteArray> pixmaps;
  arg.beginArray();
  while (!arg.atEnd()) {
    int width = 0, height = 0;
    QByteArray bytes;
    arg.beginStructure();
    arg >> width >> height >> bytes;
    arg.endStructure();
    pixmaps << bytes;
  }
  arg.endArray();
  return pixmaps;
}

}  // namespace velmora::test
