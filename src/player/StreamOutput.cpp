#include "player/StreamOutput.h"

#include "platform/RunLoop.h"
#include "platform/SteadyClock.h"
#include "player/StreamDecoder.h"
#include "player/StreamReader.h"

namespace velmora {

StreamOutput::StreamOutput(const StreamerTiming& timing, float volume,
                           const std::atomic<bool>& stopFlag, StreamDecoder& decoder,
                           const StreamReader& reader, PacketQueue& packets, Hooks hooks)
    : timing_(timing),
      stopFlag_(stopFlag),
      decoder_(decoder),
      reader_(reader),
      packets_(packets),
      hooks_(std::move(hooks)),
      volume_(volume) {}

StreamOutput::~StreamOutput() { teardown(); }

void StreamOutput::setVolume(float volume) {
  volume_.store(volume);
  std::shared_ptr<AudioQueue> queue;
  {
    std::lock_guard lock(queueRefMutex_);
    queue = queue_;
  }
  if (queue) queue->setVolume(volume);
}

void StreamOutput::teardown() {
  std::lock_guard lock(lifecycleMutex_);
  teardownQueue();
}

void StreamOutput::teardownUnlessBusy() {
  // The start thread may hold the lock while it talks to the sound server
  // (opening, priming, starting the output): never wait for it.
  std::unique_lock lock(lifecycleMutex_, std::try_to_lock);
  if (lock.owns_lock()) teardownQueue();
}

void StreamOutput::teardownQueue() {
  std::shared_ptr<AudioQueue> queue;
  {
    std::lock_guard lock(queueRefMutex_);
    queue = std::move(queue_);
  }
  if (!queue) return;
  queue->stop();
  for (AudioQueueBuffer*& buffer : buffers_) {
    queue->freeBuffer(buffer);
    buffer = nullptr;
  }
  queue->dispose();
}

bool StreamOutput::start(const AudioStreamDescription& format, std::recursive_mutex& transition,
                         const std::function<bool()>& play) {
  std::lock_guard lock(lifecycleMutex_);
  if (stopFlag_.load()) return false;
  std::shared_ptr<AudioQueue> queue = AudioQueue::create(
      format, [this](AudioQueueBuffer* buffer) { onBufferReturned(buffer); }, runLoop_);
  if (!queue) {
    hooks_.fail();
    return false;
  }
  {
    std::lock_guard ref(queueRefMutex_);
    queue_ = queue;
  }
  // After queue_ is there: a volume set meanwhile is not lost.
  queue->setVolume(volume_.load());
  for (AudioQueueBuffer*& buffer : buffers_) {
    buffer = queue->allocateBuffer(kBufferBytes);
    if (!buffer) {
      teardownQueue();
      hooks_.fail();
      return false;
    }
  }
  if (!primeBuffers() || stopFlag_.load()) {
    teardownQueue();
    return false;
  }
  if (!queue->start()) {
    teardownQueue();
    hooks_.fail();
    return false;
  }
  // Held through the teardown too: a stop that comes meanwhile finds the
  // output gone.
  std::lock_guard hold(transition);
  if (!play()) {
    teardownQueue();
    return false;
  }
  return true;
}

bool StreamOutput::primeBuffers() {
  // Every buffer gets audio before the output starts; the wait for it is
  // bounded like any stall, and a stop ends it within a moment.
  for (AudioQueueBuffer* buffer : buffers_) {
    for (;;) {
      if (stopFlag_.load()) return false;
      const int bytes = decoder_.decodeInto(buffer);
      if (bytes > 0) {
        lastHandleBufferMs_.store(steadyMs());
        buffer->audioDataByteSize = uint32_t(bytes);
        queue_->enqueueBuffer(buffer);
        break;
      }
      if (bytes < 0) {  // out of circulation
        ++retiredCount_;
        break;
      }
      const bool ended = reader_.ended() && packets_.packetCount() == 0;
      if (ended || reader_.stalled(steadyMs())) {
        hooks_.fail();
        return false;
      }
      packets_.waitForPacket(0.1);
    }
  }
  return true;
}

void StreamOutput::run() {
  const int64_t watchdogMs = timing_.watchdogSeconds * 1000;
  for (;;) {
    runLoop_->runFor(timing_.sliceSeconds, true);
    if (stopFlag_.load()) return;
    const int64_t now = steadyMs();
    // Dry: every buffer waits for packets and none is queued; the audio
    // received so far has played.
    // Buffers out of circulation count as waiting: they will never play.
    const int idle = starvedCount_.load() + retiredCount_.load();
    const bool dry = idle >= kBufferCount && packets_.packetCount() == 0;
    // Silence while a lost connection is replaced: the listener is told,
    // and told again once audio flows.
    if (!waiting_ && dry && reader_.resuming()) {
      waiting_ = true;
      if (hooks_.waiting) hooks_.waiting(true);
    } else if (waiting_ && !dry) {
      waiting_ = false;
      if (hooks_.waiting) hooks_.waiting(false);
    }
    if (retiredCount_.load() >= kBufferCount ||
        (dry && (reader_.ended() || reader_.stalled(now)))) {
      hooks_.fail();
      packets_.signal();  // and the reader, if it still waits, ends
      return;
    }
    // The last resort: the output takes nothing (a suspended sink).
    if (now - lastHandleBufferMs_.load() >= watchdogMs) {
      hooks_.stop();
      return;
    }
  }
}

void StreamOutput::runFinal() { runLoop_->runFor(timing_.finalRunSeconds, false); }

void StreamOutput::onBufferReturned(AudioQueueBuffer* buffer) {
  std::lock_guard lock(lifecycleMutex_);
  // The queue may have been torn down while this callback waited for the lock.
  if (stopFlag_.load() || !queue_) return;
  handleBuffer(buffer);
}

void StreamOutput::handleBuffer(AudioQueueBuffer* buffer) {
  lastHandleBufferMs_.store(steadyMs());
  const int bytes = decoder_.decodeInto(buffer);
  if (bytes == 0) {
    // No packet yet: the buffer waits, and the reader's next packet fills it.
    starved_.push_back(buffer);
    starvedCount_.store(int(starved_.size()));
    return;
  }
  if (bytes < 0) {
    ++retiredCount_;
    return;
  }
  buffer->audioDataByteSize = uint32_t(bytes);
  queue_->enqueueBuffer(buffer);
}

void StreamOutput::refillStarved() {
  std::lock_guard lock(lifecycleMutex_);
  if (stopFlag_.load() || !queue_) return;
  while (!starved_.empty()) {
    AudioQueueBuffer* buffer = starved_.front();
    const int bytes = decoder_.decodeInto(buffer);
    if (bytes == 0) break;  // still nothing to decode
    starved_.erase(starved_.begin());
    if (bytes < 0) {  // out of circulation
      ++retiredCount_;
      continue;
    }
    buffer->audioDataByteSize = uint32_t(bytes);
    queue_->enqueueBuffer(buffer);
  }
  starvedCount_.store(int(starved_.size()));
}

}  // namespace velmora
