/*
 * Runs a private dbus-daemon and answers on it for org.freedesktop.login1, so code under test can
 * take sleep locks without touching the real system bus. start() brings up the daemon, the
 * connection and the name before it publishes the address in the environment. A lock is the write
 * end of a pipe sent to the caller, while the read end kept here tells lockHeld() whether the
 * caller still has it. prepareForSleep() needs a successful start(), as it sends on that same
 * connection.
 */
#include "FakeLogind.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora::test {

namespace {
constexpr char kName[] = "fake-login1";
}

FakeLogind::~FakeLogind() {
  if (bus_) {
    bus_->unregisterService(QStringLiteral("org.freedesktop.login1"));
    bus_->unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    bus_.reset();
    QDBusConnection::disconnectFromBus(QLatin1String(kName));
  }
  if (lockReadEnd_ >= 0) ::close(lockReadEnd_);
  daemon_.stop();
}

bool FakeLogind::start() {
  const QString socket = dir_.filePath(QStringLiteral("system_bus_socket"));
  const QString address = QStringLiteral("unix:path=") + socket;
  ChildProcess::Options o;
  o.stderrFile = dir_.filePath(QStringLiteral("dbus.err"));
  if (!daemon_.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--address=") + address},
                     o)) {
    error_ = daemon_.error();
    return false;
  }
  // The socket file appears some time after the daemon is launched, so it is polled for up to 10
  // seconds; after a timeout the connection check below reports the failure.
  QElapsedTimer t;
  t.start();
  while (!QFileInfo::exists(socket) && t.elapsed() < 10000) QThread::msleep(10);
  bus_ = std::make_unique<QDBusConnection>(
      QDBusConnection::connectToBus(address, QLatin1String(kName)));
  if (!bus_->isConnected()) {
    error_ = QStringLiteral("no private bus: ") + bus_->lastError().message();
    return false;
  }
  if (!bus_->registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), this) ||
      !bus_->registerService(QStringLiteral("org.freedesktop.login1"))) {
    error_ = QStringLiteral("cannot own org.freedesktop.login1");
    return false;
  }
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
  return true;
}

bool FakeLogind::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.member() != QLatin1String("Inhibit")) return false;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  // Just the newest lock is tracked: a second Inhibit replaces the read end kept for the first.
  if (lockReadEnd_ >= 0) ::close(lockReadEnd_);
  lockReadEnd_ = ends[0];
  ++locksTaken_;
  // The caller gets its own copy; ours closes, so the lock lives while theirs does.
  connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
  ::close(ends[1]);
  return true;
}

bool FakeLogind::lockHeld() const {
  if (lockReadEnd_ < 0) return false;
  // With a zero timeout poll returns at once: 0 while a write end is open and silent, 1 after the
  // hang-up.
  pollfd p{lockReadEnd_, POLLIN, 0};
  // Every write end closed: the read end hangs up.
  return ::poll(&p, 1, 0) == 0;
}

void FakeLogind::prepareForSleep(bool sleeping) {
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("PrepareForSleep"));
  signal << sleeping;
  bus_->send(signal);
}

}  // namespace velmora::test
