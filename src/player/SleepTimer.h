#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>

namespace velmora {

// Counts down to the moment the listener asked the station to stop: what
// remains, and over the last kFadeMs how loud the station may still be.
// It stops nothing itself; the session does, when it expires.
//
// Threads: main thread only. The clock can be replaced so that tests move
// time themselves; tick() then looks at it, as the timer's own ticks do.
class SleepTimer : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<int64_t()>;  // milliseconds, steady
  static constexpr int64_t kFadeMs = 30'000;

  explicit SleepTimer(QObject* parent = nullptr);

  void setClock(Clock clock);

  // Counts `duration` from now; a running count starts over.
  void start(std::chrono::milliseconds duration);
  void cancel();

  bool isActive() const { return deadline_ >= 0; }
  // What was asked for, kept once it started (zero before).
  std::chrono::milliseconds duration() const { return duration_; }
  // Zero once it expired or while it is off.
  int64_t remainingMs() const;
  // Whole seconds, rounded up, as the listener reads them: "0:01" until the end.
  int64_t remainingSeconds() const { return (remainingMs() + 999) / 1000; }
  // How loud the station may be now: 1 outside the fade.
  double volumeFactor() const { return isActive() ? fadeFactor(remainingMs()) : 1.0; }

  // The fade's shape: 1 until kFadeMs remain, then down to 0 at the end.
  // The volume is a linear amplitude, so the factor falls as a cube: the
  // ear hears an even fade (half way down is about 18 dB quieter) instead
  // of a level that hardly moves and then drops away at the end.
  static double fadeFactor(int64_t remainingMs);

  // "m:ss" or "h:mm:ss", for the panel, the status line and the menus.
  static QString formatRemaining(int64_t seconds);

  // Looks at the clock: signals what changed and expires at the end.
  void tick();

 Q_SIGNALS:
  // Started, cancelled, expired, or a second less remains.
  void changed();
  // The factor moved (in the fade, at a cancel, at the end).
  void volumeFactorChanged(double factor);
  // The time is up; the timer is off again when this arrives.
  void expired();

 private:
  void schedule();

  Clock clock_;
  QTimer timer_;
  int64_t deadline_ = -1;  // on clock_, -1 while off
  std::chrono::milliseconds duration_{0};
  int64_t shownSeconds_ = -1;
  double factor_ = 1.0;
};

}  // namespace velmora
