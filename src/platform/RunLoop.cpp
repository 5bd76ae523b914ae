/*
 * post() appends work to a locked queue, and runFor() takes it off in posting order and runs it on
 * its own calling thread, sleeping on the condition variable while the queue is empty.
 */
#include "platform/RunLoop.h"

#include <chrono>

namespace velmora {

std::shared_ptr<RunLoop> RunLoop::current() {
  thread_local std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
  return loop;
}

void RunLoop::post(std::function<void()> source) {
  {
    std::lock_guard lock(mutex_);
    sources_.push_back(std::move(source));
  }
  wake_.notify_one();
}

RunLoop::Result RunLoop::runFor(double seconds, bool returnAfterSourceHandled) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  bool handled = false;
  for (;;) {
    std::function<void()> source;
    {
      std::unique_lock lock(mutex_);
      // The queue is tested before the clock, so runFor(0, false) still runs what is already
      // queued. TimedOut means that not one source ran during this call.
      if (!wake_.wait_until(lock, deadline, [this] { return !sources_.empty(); }))
        return handled ? Result::HandledSource : Result::TimedOut;
      source = std::move(sources_.front());
      sources_.pop_front();
    }
    // Sources run without the lock: they may post again.
    source();
    handled = true;
    if (returnAfterSourceHandled) return Result::HandledSource;
  }
}

size_t RunLoop::pending() const {
  std::lock_guard lock(mutex_);
  return sources_.size();
}

}  // namespace velmora
