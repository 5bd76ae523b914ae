#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AudioQueue.h"
#include "player/PacketQueue.h"
#include "player/StreamerTiming.h"

namespace velmora {

class RunLoop;
class StreamDecoder;
class StreamReader;

// A player's output: the AudioQueue that plays the decoded PCM, the buffers
// in circulation between it and the decoder, and the watchdog over both.
// Every buffer the sound server hands back is filled again by the decoder
// and queued; one that finds no packet waits (starved) until the reader
// brings one.
//
// Threads: useRunLoop(), start(), run(), runFinal() and teardown() on the
// player's start thread, whose run loop runs the queue's callbacks and
// refillStarved(); the destructor once that thread has ended;
// teardownUnlessBusy(), setVolume(), volume() and
// starvedCount() from any thread, never waiting for the start thread or the
// sound server. The hooks run on the start thread: `fail` under
// lifecycleMutex_ when the output cannot be made, primed or started, or
// from run() when it has run dry for good; `stop` from run() when the
// watchdog gives up.
//
// Locks: lifecycleMutex_ keeps creating, priming and starting the queue,
// the buffer callbacks (and so the decoder) and the queue's teardown from
// overlapping; queueRefMutex_ only guards the writes of queue_ and its
// reads by setVolume().
class StreamOutput {
 public:
  static constexpr uint32_t kBufferBytes = 262144;
  static constexpr int kBufferCount = 3;

  struct Hooks {
    // The player fails.
    std::function<void()> fail;
    // The player stops: the output took nothing for too long.
    std::function<void()> stop;
    // The queued audio has played while the input replaces its connection
    // (true), or audio flows again (false); told at each change.
    std::function<void(bool waiting)> waiting;
  };

  // `stopFlag` is the player's; the output only reads it. The stall check
  // asks `reader`.
  StreamOutput(const StreamerTiming& timing, float volume, const std::atomic<bool>& stopFlag,
               StreamDecoder& decoder, const StreamReader& reader, PacketQueue& packets,
               Hooks hooks);
  // Tears the queue down, waiting for the lock: the start thread has ended.
  ~StreamOutput();
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;

  // The start thread's run loop, before anything else; the queue's
  // callbacks run on it.
  void useRunLoop(std::shared_ptr<RunLoop> runLoop) { runLoop_ = std::move(runLoop); }
  const std::shared_ptr<RunLoop>& runLoop() const { return runLoop_; }

  void setVolume(float volume);
  float volume() const { return volume_.load(); }

  // Creates the queue for `format`, fills every buffer and starts it; then,
  // holding `transition` as well, asks `play` whether the player still
  // wants it (and so marks it playing). False when the output does not
  // play: torn down by then, and the player failed when it could not be
  // made, primed or started.
  bool start(const AudioStreamDescription& format, std::recursive_mutex& transition,
             const std::function<bool()>& play);
  // The start thread's loop once the output plays: callbacks, the stall
  // check and the watchdog. Returns once the player stops or fails.
  void run();
  // The run loop once more after run(), for what is already posted.
  void runFinal();
  void teardown();
  // Tears the queue down unless the start thread holds the lock (it sees
  // the stop flag within a slice and tears the output down itself).
  void teardownUnlessBusy();

  // Buffers waiting for packets.
  int starvedCount() const { return starvedCount_.load(); }
  // Buffers that waited for packets, filled now that packets came.
  void refillStarved();

 private:
  // The output queue's callback, and its body (also called for priming).
  void onBufferReturned(AudioQueueBuffer* buffer);
  void handleBuffer(AudioQueueBuffer* buffer);
  bool primeBuffers();
  void teardownQueue();  // lifecycleMutex_ held

  const StreamerTiming timing_;
  const std::atomic<bool>& stopFlag_;
  StreamDecoder& decoder_;
  const StreamReader& reader_;
  PacketQueue& packets_;
  const Hooks hooks_;

  std::atomic<float> volume_;
  std::atomic<int64_t> lastHandleBufferMs_{0};  // steady clock
  std::atomic<int> starvedCount_{0};            // buffers waiting for packets
  std::atomic<int> retiredCount_{0};            // buffers out of circulation
  bool waiting_ = false;                        // start thread: told hooks_.waiting(true)

  std::mutex lifecycleMutex_;
  std::shared_ptr<AudioQueue> queue_;  // guarded by lifecycleMutex_ (+ queueRefMutex_ to write)
  AudioQueueBuffer* buffers_[kBufferCount] = {};  // guarded by lifecycleMutex_
  std::vector<AudioQueueBuffer*> starved_;        // guarded by lifecycleMutex_: wait for packets
  std::mutex queueRefMutex_;                      // lets setVolume reach the queue without waiting
  std::shared_ptr<RunLoop> runLoop_;              // start thread's; set before the reader starts
};

}  // namespace velmora
