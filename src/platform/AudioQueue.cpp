/*
 * Plays PCM by feeding caller-filled buffers from a queue to a PulseAudio stream. create()
 * connects and leaves the stream corked; enqueueBuffer() and start() push data through
 * Core::fill(), and so does PulseAudio's own thread when the server wants more. A buffer whose
 * bytes are all taken travels back through the run loop to the callback, where it can be refilled.
 * The mainloop lock guards the queue and the stream, while apiMutex keeps setVolume() and
 * teardown() apart. Stopping is final, since nothing clears the stopped flag.
 */
#include "platform/AudioQueue.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/RunLoop.h"

namespace velmora {

struct AudioQueue::Core : std::enable_shared_from_this<AudioQueue::Core> {
  // Held while the PulseAudio objects are used from outside the owner's
  // thread (a volume change) and while teardown frees them, so a volume
  // change as a stream dies never reaches a freed main loop.
  std::mutex apiMutex;
  pa_threaded_mainloop* mainloop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  Callback callback;                 // immutable after create
  std::shared_ptr<RunLoop> runLoop;  // immutable after create
  // Both flags only go from false to true. They are atomic because the blocks posted to the run
  // loop read them without the mainloop lock.
  std::atomic<bool> disposed{false};
  std::atomic<bool> stopped{false};
  std::deque<AudioQueueBuffer*> pending;   // guarded by the mainloop lock
  // Bytes of pending.front() already written; it must be 0 again when another buffer comes to the
  // front.
  size_t frontWritten = 0;                 // guarded by the mainloop lock
  std::vector<AudioQueueBuffer*> buffers;  // owner's thread only

  // Writes queued buffers as far as the server takes them; each buffer fully
  // taken goes back to its owner through the run loop. Mainloop lock held.
  void fill() {
    if (!stream || stopped.load()) return;
    size_t writable = pa_stream_writable_size(stream);
    while (!pending.empty() && writable > 0) {
      AudioQueueBuffer* buffer = pending.front();
      const size_t left = buffer->audioDataByteSize - frontWritten;
      size_t n = std::min(left, writable);
      // Only whole frames may be written. With 1000 bytes left, 510 writable and 4-byte frames, n
      // becomes 508 and the rest waits for a later call.
      n -= n % frameBytes;
      if (n == 0 && left > 0) break;
      // An empty buffer skips the write but still falls through to be handed back. The null free
      // callback makes PulseAudio copy the bytes, so the buffer can be refilled once it returns.
      if (n > 0 &&
          pa_stream_write(stream, static_cast<const char*>(buffer->audioData) + frontWritten, n,
                          nullptr, 0, PA_SEEK_RELATIVE) < 0)
        break;
      frontWritten += n;
      writable -= n;
      if (frontWritten < buffer->audioDataByteSize) break;
      pending.pop_front();
      frontWritten = 0;
      // Posted rather than called, as this may run on PulseAudio's thread with the lock held. The
      // weak pointer lets a block that outlives the Core do nothing, and the flags are tested when
      // the block runs, so one still waiting at stop() or teardown() is dropped.
      runLoop->post([weak = weak_from_this(), buffer] {
        auto self = weak.lock();
        if (self && !self->disposed.load() && !self->stopped.load()) self->callback(buffer);
      });
    }
  }

  size_t frameBytes = 4;  // immutable after create

  void teardown() {
    std::lock_guard api(apiMutex);
    // The flag is set under apiMutex, so setVolume() either finishes first or sees it and leaves
    // the main loop alone.
    if (disposed.exchange(true)) return;
    stopped.store(true);
    // Stopping joins PulseAudio's thread, so it must come before anything is freed and without the
    // mainloop lock, which that thread may need to finish. After it no fill() can run there, and
    // the releases below need no lock.
    if (mainloop) pa_threaded_mainloop_stop(mainloop);
    if (stream) {
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    if (mainloop) {
      pa_threaded_mainloop_free(mainloop);
      mainloop = nullptr;
    }
    for (AudioQueueBuffer* b : buffers) {
      std::free(b->audioData);
      delete b;
    }
    buffers.clear();
    pending.clear();
  }

  // Also cleans up when create() fails halfway, whichever objects exist by then.
  ~Core() { teardown(); }
};

namespace {

// Scoped mainloop lock. It must not be taken on PulseAudio's own thread, so fill(), which runs
// there too, leaves locking to its callers.
struct Lock {
  explicit Lock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
  ~Lock() { pa_threaded_mainloop_unlock(m_); }
  pa_threaded_mainloop* m_;
};

void signalMainloop(pa_threaded_mainloop* m) { pa_threaded_mainloop_signal(m, 0); }

QString pulseError(pa_context* c, const char* what) {
  return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                      QString::fromUtf8(pa_strerror(c ? pa_context_errno(c) : 0)));
}

// How long the sound server may take to answer: a hung or restarting server
// must not keep the player's start thread (and whoever waits for it) forever.
constexpr int kServerAnswerMs = 5000;

// Waits (mainloop lock held) until `done()` or the server took too long; a
// timer on the main loop wakes the wait at the deadline. Whether done.
template <typename Done>
bool waitUntil(pa_threaded_mainloop* m, Done done, int timeoutMs = kServerAnswerMs) {
  if (done()) return true;
  // The wait gives up the lock and can wake for unrelated signals, so `rang` tells the deadline
  // apart from those.
  struct Alarm {
    pa_threaded_mainloop* loop;
    bool rang = false;
  } alarm{m};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(m);
  timeval at;
  pa_timeval_add(pa_gettimeofday(&at), pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC);
  pa_time_event* timer = api->time_new(
      api, &at,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* a) {
        auto* alarm = static_cast<Alarm*>(a);
        alarm->rang = true;
        pa_threaded_mainloop_signal(alarm->loop, 0);
      },
      &alarm);
  while (!done() && !alarm.rang) pa_threaded_mainloop_wait(m);
  // The timer points at `alarm` on this stack frame, so it must be gone before returning.
  api->time_free(timer);
  return done();
}

// Waits (mainloop lock held) for an operation to finish; false if it failed
// to start or the server took too long.
bool await(pa_threaded_mainloop* m, pa_operation* op) {
  if (!op) return false;
  const bool finished =
      waitUntil(m, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  // Cancelled so that its callback cannot fire after the caller has given up.
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  return finished;
}

pa_cvolume toVolume(float linear, uint8_t channels) {
  pa_cvolume v;
  pa_cvolume_set(&v, channels, pa_sw_volume_from_linear(std::clamp(double(linear), 0.0, 1.0)));
  return v;
}

}  // namespace

AudioQueue::AudioQueue(std::shared_ptr<Core> core) : core_(std::move(core)) {}

AudioQueue::~AudioQueue() { dispose(); }

std::unique_ptr<AudioQueue> AudioQueue::create(const AudioStreamDescription& format,
                                               Callback callback, std::shared_ptr<RunLoop> runLoop,
                                               QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return std::unique_ptr<AudioQueue>();
  };
  pa_sample_spec sampleSpec;
  sampleSpec.format = PA_SAMPLE_S16NE;
  sampleSpec.rate = uint32_t(format.sampleRate);
  sampleSpec.channels = uint8_t(format.channelsPerFrame);
  // The channel count is tested before narrowing as well: 258 would become 2 in the uint8_t and
  // pass as stereo.
  if (format.formatId != kAudioFormatLinearPCM || format.channelsPerFrame == 0 ||
      format.channelsPerFrame > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sampleSpec))
    return fail(QStringLiteral("unsupported PCM format"));
  pa_channel_map map;
  if (!pa_channel_map_init_auto(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT))
    return fail(QStringLiteral("no channel map for %1 channels").arg(sampleSpec.channels));

  auto core = std::make_shared<Core>();
  core->callback = std::move(callback);
  core->runLoop = std::move(runLoop);
  core->frameBytes = pa_frame_size(&sampleSpec);
  core->mainloop = pa_threaded_mainloop_new();
  if (!core->mainloop) return fail(QStringLiteral("no PulseAudio main loop"));
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velmora");
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
  core->context =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(core->mainloop), "Velmora", props);
  pa_proplist_free(props);
  if (!core->context) return fail(QStringLiteral("no PulseAudio context"));

  pa_threaded_mainloop* m = core->mainloop;
  // Set before connecting and before the thread starts, so no state change goes unsignalled; until
  // the thread runs, no lock is needed.
  pa_context_set_state_callback(
      core->context,
      [](pa_context*, void* ml) { signalMainloop(static_cast<pa_threaded_mainloop*>(ml)); }, m);
  // Never start a sound server of our own: a desktop has one, or none is wanted.
  if (pa_context_connect(core->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(pulseError(core->context, "cannot reach the sound server"));
  if (pa_threaded_mainloop_start(m) < 0)
    return fail(QStringLiteral("cannot start PulseAudio thread"));

  {
    // Every return in this block unlocks before `core` is destroyed, because teardown() must stop
    // the thread unlocked.
    Lock lock(m);
    const auto contextSettled = [&] {
      const pa_context_state_t s = pa_context_get_state(core->context);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    };
    if (!waitUntil(m, contextSettled))
      return fail(QStringLiteral("the sound server does not answer"));
    if (pa_context_get_state(core->context) != PA_CONTEXT_READY)
      return fail(pulseError(core->context, "cannot reach the sound server"));
    core->stream = pa_stream_new(core->context, "radio", &sampleSpec, &map);
    if (!core->stream) return fail(pulseError(core->context, "cannot create a stream"));
    pa_stream_set_state_callback(
        core->stream,
        [](pa_stream*, void* ml) { signalMainloop(static_cast<pa_threaded_mainloop*>(ml)); }, m);
    // The raw pointer holds because teardown() stops the thread and clears this callback before
    // the Core goes. PulseAudio calls it with the mainloop lock held, as fill() needs.
    pa_stream_set_write_callback(
        core->stream, [](pa_stream*, size_t, void* c) { static_cast<Core*>(c)->fill(); },
        core.get());
    // At 44100 Hz stereo, 176400 bytes a second, tlength is 52920 bytes, prebuf 3528 and minreq
    // 17640. A field of -1 leaves the choice to the server.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(kServerLatencyMs * PA_USEC_PER_MSEC, &sampleSpec));
    // Start as soon as a little audio is there; refill that much after an underrun.
    attr.prebuf = uint32_t(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &sampleSpec));
    // Requests in large steps: each one wakes the server, its thread here and
    // the player, and playing radio should cost next to nothing.
    attr.minreq = uint32_t(pa_usec_to_bytes(kRefillMs * PA_USEC_PER_MSEC, &sampleSpec));
    attr.fragsize = uint32_t(-1);
    const pa_cvolume volume = toVolume(1.0f, sampleSpec.channels);
    // Corked, so buffers can be queued before start() lets sound out; with adjusted latency the
    // server counts tlength as the whole delay, its device buffer included.
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                         PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(core->stream, nullptr, &attr, flags, &volume, nullptr) < 0)
      return fail(pulseError(core->context, "cannot connect the stream"));
    const auto streamSettled = [&] {
      const pa_stream_state_t s = pa_stream_get_state(core->stream);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    };
    if (!waitUntil(m, streamSettled))
      return fail(QStringLiteral("the sound server does not answer"));
    if (pa_stream_get_state(core->stream) != PA_STREAM_READY)
      return fail(pulseError(core->context, "stream failed"));
  }
  return std::unique_ptr<AudioQueue>(new AudioQueue(std::move(core)));
}

// Takes apiMutex before the mainloop lock, since apiMutex is what guarantees that the main loop
// still exists. True means the request was issued; its outcome is not awaited.
bool AudioQueue::setVolume(float volume) {
  Core& c = *core_;
  std::lock_guard api(c.apiMutex);
  if (c.disposed.load()) return false;
  Lock lock(c.mainloop);
  if (!c.stream || pa_stream_get_state(c.stream) != PA_STREAM_READY) return false;
  const pa_cvolume v = toVolume(volume, pa_stream_get_sample_spec(c.stream)->channels);
  pa_operation* op = pa_context_set_sink_input_volume(c.context, pa_stream_get_index(c.stream), &v,
                                                      nullptr, nullptr);
  if (!op) return false;
  pa_operation_unref(op);
  return true;
}

AudioQueueBuffer* AudioQueue::allocateBuffer(uint32_t capacity) {
  if (core_->disposed.load()) return nullptr;
  void* data = std::malloc(capacity);
  if (!data) return nullptr;
  auto* buffer = new AudioQueueBuffer{data, capacity, 0};
  core_->buffers.push_back(buffer);
  return buffer;
}

bool AudioQueue::enqueueBuffer(AudioQueueBuffer* buffer) {
  Core& c = *core_;
  if (c.disposed.load() || c.stopped.load() ||
      buffer->audioDataByteSize > buffer->audioDataBytesCapacity)
    return false;
  Lock lock(c.mainloop);
  c.pending.push_back(buffer);
  // The server may have asked while the queue was empty, so the buffer is offered at once instead
  // of waiting for another request.
  c.fill();
  return true;
}

bool AudioQueue::start() {
  Core& c = *core_;
  if (c.disposed.load() || c.stopped.load()) return false;
  Lock lock(c.mainloop);
  // Data goes in before uncorking so there is something to play; the callback below wakes await()
  // once the server has answered.
  c.fill();
  return await(c.mainloop, pa_stream_cork(
                               c.stream, 0,
                               [](pa_stream*, int, void* ml) {
                                 signalMainloop(static_cast<pa_threaded_mainloop*>(ml));
                               },
                               c.mainloop));
}

void AudioQueue::stop() {
  Core& c = *core_;
  if (c.disposed.load() || c.stopped.exchange(true)) return;
  Lock lock(c.mainloop);
  // Buffers dropped here get no callback; they stay allocated until freeBuffer() or dispose().
  c.pending.clear();
  c.frontWritten = 0;
  // pa_stream_flush() works badly if not corked.
  if (pa_operation* op = pa_stream_cork(c.stream, 1, nullptr, nullptr)) pa_operation_unref(op);
  if (pa_operation* op = pa_stream_flush(c.stream, nullptr, nullptr)) pa_operation_unref(op);
}

void AudioQueue::freeBuffer(AudioQueueBuffer* buffer) {
  Core& c = *core_;
  if (c.disposed.load() || !buffer) return;
  {
    Lock lock(c.mainloop);
    // If the front buffer was 1000 bytes in, its successor would otherwise start at byte 1000 and
    // lose its beginning.
    if (!c.pending.empty() && c.pending.front() == buffer) c.frontWritten = 0;
    std::erase(c.pending, buffer);
  }
  const auto it = std::find(c.buffers.begin(), c.buffers.end(), buffer);
  if (it == c.buffers.end()) return;
  c.buffers.erase(it);
  std::free(buffer->audioData);
  delete buffer;
}

void AudioQueue::dispose() {
  // Called outright because a running posted block may briefly hold another reference to the Core,
  // which would delay its destructor.
  if (core_) core_->teardown();
}

}  // namespace velmora
