/*
 * later() arms a single-shot timer, its timeout or now() runs the attempt, and the caller reports
 * the outcome through later() or succeeded().
 */
#include "platform/Retry.h"

#include <algorithm>
#include <iterator>

#include "platform/NetworkBack.h"

namespace velmora {

Retry::Retry(int longestSeconds, std::function<void()> attempt, QObject* parent)
    : QObject(parent), longestSeconds_(longestSeconds), attempt_(std::move(attempt)) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { attempt_(); });
}

int Retry::pauseSeconds(int round, int longestSeconds) {
  static constexpr int kPauses[] = {1, 2, 4, 8, 16, 30, 60, 120, 300};
  return std::min(kPauses[std::clamp(round, 0, int(std::size(kPauses)) - 1)], longestSeconds);
}

void Retry::later() {
  if (!watchingNetwork_) {
    watchingNetwork_ = true;
    whenNetworkComesBack(this, [this] { now(); });
  }
  // With a longest pause of 20, successive failures wait 1, 2, 4, 8, 16, 20, 20 s.
  timer_.start(pauseSeconds(round_++, longestSeconds_) * 1000);
}

void Retry::now() {
  if (!timer_.isActive()) return;
  // Stopped before the attempt, which may itself call later() and arm the timer again.
  timer_.stop();
  attempt_();
}

}  // namespace velmora
