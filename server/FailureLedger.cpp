/*
 * Decides whether a reported stream failure counts, by remembering when each pair of stream and
 * address last counted. count() works under one lock and has sweep() drop the pairs whose window
 * has passed.
 */
#include "FailureLedger.h"

namespace velmora::directory {

bool FailureLedger::count(const std::string& address, const std::string& stream,
                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Full, a sweep is tried at most once a second: each one walks it all.
  const auto sinceSweep = now - lastSweep_;
  if (sinceSweep >= std::chrono::seconds(30) ||
      (counted_.size() >= kCapacity && sinceSweep >= std::chrono::seconds(1)))
    sweep(now);
  const std::string key = stream + '|' + address;
  auto it = counted_.find(key);
  if (it != counted_.end()) {
    // A refused repeat leaves the stored time alone, so reports at minutes 0, 9 and 10 count at 0
    // and 10.
    if (now - it->second < kWindow) return false;
    it->second = now;
    return true;
  }
  // A full map turns away new pairs only; those it holds were handled above.
  if (counted_.size() >= kCapacity) return false;
  counted_.emplace(key, now);
  return true;
}

// The caller must already hold mutex_, as count() does.
void FailureLedger::sweep(Clock::time_point now) {
  lastSweep_ = now;
  for (auto it = counted_.begin(); it != counted_.end();)
    it = now - it->second >= kWindow ? counted_.erase(it) : std::next(it);
}

}  // namespace velmora::directory
