#include "RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace velmora::directory {

bool RateLimiter::allow(const std::string& address, int* retryAfter, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const double perSecond = perMinute_ / 60.0;
  // Full buckets say nothing a new one would not: drop them before the map
  // grows without bound under many addresses.
  if (buckets_.size() > 100000) {
    std::erase_if(buckets_, [&](const auto& entry) {
      const double elapsed = std::chrono::duration<double>(now - entry.second.updated).count();
      return entry.second.tokens + elapsed * perSecond >= perMinute_;
    });
  }
  auto [it, fresh] = buckets_.try_emplace(address, Bucket{perMinute_, now});
  Bucket& b = it->second;
  if (!fresh) {
    const double elapsed = std::chrono::duration<double>(now - b.updated).count();
    b.tokens = std::min(perMinute_, b.tokens + elapsed * perSecond);
    b.updated = now;
  }
  if (b.tokens >= 1.0) {
    b.tokens -= 1.0;
    return true;
  }
  if (retryAfter) *retryAfter = int(std::ceil((1.0 - b.tokens) / perSecond));
  return false;
}

}  // namespace velmora::directory
