/*
 * Runs a countdown against an absolute deadline on a replaceable clock, with a single-shot timer
 * that only decides when to look again. Each tick() recomputes what remains, signals a changed
 * volume factor or second, then either expires or has schedule() arm the next wake. A late wake
 * therefore shifts no deadline.
 */
#include "player/SleepTimer.h"

#include <QString>

#include <algorithm>

#include "platform/SteadyClock.h"

namespace velmora {

namespace {
// A second is enough to count down; the fade moves often enough that no
// step is heard.
constexpr int kCountMs = 1000;
constexpr int kFadeStepMs = 100;
}  // namespace

SleepTimer::SleepTimer(QObject* parent) : QObject(parent), clock_(&steadyMs) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &SleepTimer::tick);
}

void SleepTimer::setClock(Clock clock) { clock_ = std::move(clock); }

void SleepTimer::start(std::chrono::milliseconds duration) {
  duration_ = std::max(duration, std::chrono::milliseconds(0));
  deadline_ = clock_() + duration_.count();
  // No count of seconds equals -1, so the first tick emits changed() even when a restart shows the
  // same second.
  shownSeconds_ = -1;
  // A zero or negative duration expires in here, before start() returns.
  tick();
}

void SleepTimer::cancel() {
  if (!isActive()) return;
  deadline_ = -1;
  timer_.stop();
  shownSeconds_ = -1;
  Q_EMIT changed();
  if (factor_ != 1.0) {
    factor_ = 1.0;
    Q_EMIT volumeFactorChanged(factor_);
  }
}

int64_t SleepTimer::remainingMs() const {
  return isActive() ? std::max<int64_t>(0, deadline_ - clock_()) : 0;
}

double SleepTimer::fadeFactor(int64_t remainingMs) {
  if (remainingMs >= kFadeMs) return 1.0;
  if (remainingMs <= 0) return 0.0;
  const double r = double(remainingMs) / double(kFadeMs);
  // With 15,000 ms left, r is 0.5 and the factor 0.125.
  return r * r * r;
}

QString SleepTimer::formatRemaining(int64_t seconds) {
  seconds = std::max<int64_t>(0, seconds);
  // 3725 seconds give 1, 2 and 5, shown as "1:02:05".
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  const auto two = [](int64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  return h > 0 ? QStringLiteral("%1:%2:%3").arg(h).arg(two(m), two(s))
               : QStringLiteral("%1:%2").arg(m).arg(two(s));
}

void SleepTimer::tick() {
  // A slot of changed() may cancel before schedule() arms the timer; that leftover wake ends here.
  if (!isActive()) return;
  const int64_t remaining = remainingMs();
  const double factor = fadeFactor(remaining);
  if (factor != factor_) {
    factor_ = factor;
    Q_EMIT volumeFactorChanged(factor_);
  }
  if (remaining <= 0) {
    // The state is reset before the signals, so a slot of expired() can call start() without its
    // new count being overwritten.
    deadline_ = -1;
    timer_.stop();
    shownSeconds_ = -1;
    factor_ = 1.0;  // the next count starts loud; the session restores the volume
    Q_EMIT changed();
    Q_EMIT expired();
    return;
  }
  if (const int64_t seconds = remainingSeconds(); seconds != shownSeconds_) {
    shownSeconds_ = seconds;
    Q_EMIT changed();
  }
  schedule();
}

void SleepTimer::schedule() {
  const int64_t remaining = remainingMs();
  // Wake at the next whole second shown, or the next step of the fade.
  int64_t wait = remaining % kCountMs;
  // On a whole second the remainder is 0, which would wake at once; at 61,250 ms it is 250,
  // landing on 61,000.
  if (wait == 0) wait = kCountMs;
  if (remaining <= kFadeMs)
    wait = std::min<int64_t>(wait, kFadeStepMs);
  else
    wait = std::min<int64_t>(wait, remaining - kFadeMs);
  timer_.start(int(std::max<int64_t>(1, wait)));
}

}  // namespace velmora
