// Which stream failures count. Reports need no login (the client sends
// none), so one address must not be able to mark a stream failing alone:
// a failure counts at most once per address and stream in a window.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora::directory {

class FailureLedger {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kWindow{10};
  // Past this many remembered reports a flood from countless addresses
  // counts no more failures until the window frees room.
  static constexpr size_t kCapacity = 200000;

  // True when a failure of `stream` reported by `address` (its addressKey)
  // is to be counted now.
  bool count(const std::string& address, const std::string& stream,
             Clock::time_point now = Clock::now());

 private:
  void sweep(Clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<std::string, Clock::time_point> counted_;  // guarded by mutex_
  Clock::time_point lastSweep_{};                               // guarded by mutex_
};

}  // namespace velmora::directory
