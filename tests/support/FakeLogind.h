// Test support: a private D-Bus bus standing in for the system bus, on which
// the test owns org.freedesktop.login1: it hands out sleep delay locks and
// announces suspends (PrepareForSleep), as logind does.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "ChildProcess.h"

namespace velmora::test {

class FakeLogind : public QDBusVirtualObject {
 public:
  FakeLogind() = default;
  ~FakeLogind() override;

  // Starts the bus and points DBUS_SYSTEM_BUS_ADDRESS at it (before anything
  // in this process has used the system bus).
  bool start();
  QString error() const { return error_; }

  // Announces the machine going to sleep (true) or waking (false).
  void prepareForSleep(bool sleeping);
  // Delay locks handed out, and whether the last one is still held.
  int locksTaken() const { return locksTaken_; }
  bool lockHeld() const;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QTemporaryDir dir_;
  ChildProcess daemon_;
  std::unique_ptr<QDBusConnection> bus_;
  int locksTaken_ = 0;
  int lockReadEnd_ = -1;  // the other end of the last lock handed out
  QString error_;
};

}  // namespace velmora::test
