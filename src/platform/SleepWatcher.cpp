#include "platform/SleepWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace velmora {
namespace {

constexpr char kService[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";

}  // namespace

SleepWatcher::SleepWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  // QtDBus connects signals to slots by signature only.
  watching_ = bus_.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kManager),
                           QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
  if (watching_) takeDelayLock();
}

SleepWatcher::~SleepWatcher() {
  if (watching_)
    bus_.disconnect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kManager),
                    QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void SleepWatcher::takeDelayLock() {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                     QLatin1String(kManager), QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep") << QStringLiteral("Velmora")
       << QStringLiteral("Stops the station's sound before the machine sleeps")
       << QStringLiteral("delay");
  // Never waits on the system bus; without the lock the machine simply
  // does not wait for us.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    // Asleep by the time it came: the lock is of no use until the wake.
    if (reply.isError() || !reply.value().isValid() || asleep_) return;
    lock_ = reply.value();
  });
}

void SleepWatcher::releaseDelayLock() {
  if (!lock_.isValid()) return;
  // Closing our copy of the descriptor lets the machine go.
  lock_ = QDBusUnixFileDescriptor();
}

void SleepWatcher::prepareForSleep(bool sleeping) {
  if (sleeping == asleep_) return;
  asleep_ = sleeping;
  if (sleeping) {
    Q_EMIT aboutToSleep();
    releaseDelayLock();
  } else {
    Q_EMIT wokeUp();
    takeDelayLock();
  }
}

}  // namespace velmora
