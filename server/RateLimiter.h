// Requests per client address and minute, as a token bucket: a burst of the
// whole minute's allowance, then one request per 60/N seconds.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora::directory {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimiter(int perMinute) : perMinute_(perMinute) {}

  // false: over the limit; *retryAfter then says in how many seconds to retry.
  bool allow(const std::string& address, int* retryAfter = nullptr,
             Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };
  const double perMinute_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;  // guarded by mutex_
};

}  // namespace velmora::directory
