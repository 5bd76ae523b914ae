#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace velmora {

// The machine's suspends, as logind announces them on the system bus
// (org.freedesktop.login1's PrepareForSleep). After a suspend every TCP
// connection is dead but looks alive, and a sound server may play what is
// queued into a sleeping machine: the owner stops the sound before, and
// reconnects after. A delay lock is held while awake, so the machine waits
// (a moment, as logind allows) until Velmora has stopped. Where no logind
// is reachable nothing is ever signalled. Main thread only.
class SleepWatcher : public QObject {
  Q_OBJECT

 public:
  explicit SleepWatcher(QDBusConnection bus, QObject* parent = nullptr);
  ~SleepWatcher() override;

  // Whether logind's announcements can reach us.
  bool isWatching() const { return watching_; }
  // Whether the machine waits for us before it sleeps.
  bool holdsDelayLock() const { return lock_.isValid(); }

 Q_SIGNALS:
  void aboutToSleep();
  void wokeUp();

 private Q_SLOTS:
  void prepareForSleep(bool sleeping);

 private:
  void takeDelayLock();
  void releaseDelayLock();

  QDBusConnection bus_;
  QDBusUnixFileDescriptor lock_;
  bool watching_ = false;
  bool asleep_ = false;
};

}  // namespace velmora
