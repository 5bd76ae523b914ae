#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora {

// A per-thread queue of work ("sources") that the owning thread runs in time
// slices, the way the player's start thread waits for audio callbacks and
// still wakes up for its watchdog.
//
// post() may be called from any thread, also after the owning thread has
// ended (the work is then never run). runFor() is for the owning thread only.
class RunLoop {
 public:
  // The calling thread's run loop, created on first use. Holders keep it
  // alive past the thread's end, so a late post() is harmless.
  static std::shared_ptr<RunLoop> current();

  void post(std::function<void()> source);

  enum class Result { HandledSource, TimedOut };
  // Runs posted sources for at most `seconds`. With `returnAfterSourceHandled`
  // it returns right after the first one; otherwise it keeps running sources
  // until the time is up.
  Result runFor(double seconds, bool returnAfterSourceHandled);

  size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> sources_;  // guarded by mutex_
};

}  // namespace velmora
