#include "player/Streamer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cstring>
#include <thread>

#include "directory/Stream.h"
#include "platform/RunLoop.h"
#include "player/LeadingSilence.h"
#include "player/WebPlayerHost.h"

namespace velmora {
namespace {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A live stream may carry a few damaged packets (a reconnect, a chain
// change); only a run this long of undecodable ones takes a buffer out.
constexpr int kMaxConsecutiveDecodeErrors = 16;

constexpr int kFormatProbeBytes = 32 * 1024;

}  // namespace

std::shared_ptr<Streamer> Streamer::create(const QUrl& url, float volume,
                                           std::shared_ptr<const Stream> masterStream,
                                           Timing timing, WebPlayerHost* webHost) {
  static std::once_flag networkInit;
  std::call_once(networkInit, [] { avformat_network_init(); });
  return std::shared_ptr<Streamer>(
      new Streamer(url, volume, std::move(masterStream), timing, webHost));
}

Streamer::Streamer(const QUrl& url, float volume, std::shared_ptr<const Stream> masterStream,
                   Timing timing, WebPlayerHost* webHost)
    : url_(url),
      masterStream_(std::move(masterStream)),
      timing_(timing),
      webHost_(webHost),
      volume_(volume) {}

Streamer::~Streamer() {
  const int32_t s = state_.load();
  if (s == kConnecting || s == kPlaying) stop();
  // Both threads hold the player, so neither runs any more.
  {
    std::lock_guard lock(lifecycleMutex_);
    teardownQueue();
  }
  av_frame_free(&frame_);
  swr_free(&resampler_);
  avcodec_free_context(&codecContext_);
  avformat_close_input(&formatContext_);  // before the input it reads from
  input_.reset();
}

void Streamer::setState(int32_t state) {
  if (state_.exchange(state) == state) return;
  std::vector<std::shared_ptr<StateObserver>> observers;
  {
    std::lock_guard lock(observersMutex_);
    for (const auto& [id, observer] : observers_) observers.push_back(observer);
  }
  const bool flag = stopFlag_.load();
  for (const auto& observer : observers) (*observer)(state, flag);
}

void Streamer::fail() {
  std::lock_guard lock(transitionMutex_);
  setState(kFailed);
  stopFlag_.store(true);
}

int Streamer::addStateObserver(StateObserver observer) {
  std::lock_guard lock(observersMutex_);
  const int id = nextObserverId_++;
  observers_.emplace(id, std::make_shared<StateObserver>(std::move(observer)));
  return id;
}

void Streamer::removeStateObserver(int id) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(id);
}

QByteArray Streamer::title() const {
  std::lock_guard lock(observersMutex_);
  return title_;
}

void Streamer::announceTitle(const QByteArray& title) {
  {
    std::lock_guard lock(observersMutex_);
    if (title == title_) return;
    title_ = title;
  }
  if (titleObserver_) titleObserver_(title);
}

void Streamer::checkTagTitle(bool force) {
  AVStream* stream = formatContext_->streams[audioStream_];
  const int changed = (formatContext_->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) |
                      (stream->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED);
  if (!changed && !force) return;
  formatContext_->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
  stream->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
  // The stream's own comments first (a new Ogg chain brings them), then the
  // container's.
  const auto tag = [&](const char* key) -> QByteArray {
    for (const AVDictionary* tags : {stream->metadata, formatContext_->metadata})
      if (const AVDictionaryEntry* e = av_dict_get(tags, key, nullptr, 0); e && *e->value)
        return QByteArray(e->value).trimmed();
    return {};
  };
  const QByteArray title = tag("title");
  const QByteArray artist = tag("artist");
  const QByteArray both = artist.isEmpty()  ? title
                          : title.isEmpty() ? artist
                                            : artist + " - " + title;
  // Tags that did not change say nothing: an ICY title may be newer.
  if (both.isEmpty() || both == tagTitle_) return;
  tagTitle_ = both;
  announceTitle(both);
}

QStringList Streamer::openedAddresses() const {
  std::lock_guard lock(observersMutex_);
  return openedAddresses_;
}

void Streamer::setVolume(float volume) {
  volume_.store(volume);
  std::shared_ptr<AudioQueue> queue;
  {
    std::lock_guard lock(queueRefMutex_);
    queue = queue_;
  }
  if (queue) queue->setVolume(volume);
}

void Streamer::start() {
  if (masterStream_ && masterStream_->isWebStream()) {
    startWebStream();
    return;
  }
  startThreadActive_.store(true);
  std::thread([self = shared_from_this()] {
    self->startInternal();
    self->startThreadActive_.store(false);
  }).detach();
}

void Streamer::startWebStream() {
  setState(kConnecting);
  WebPlayerHost* host = webHost_;
  if (host) {
    webWindow_ = host->open(
        url_,
        [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->stop();
        },
        [weak = weak_from_this()] {
          // `self` keeps the player alive while the report runs.
          if (auto self = weak.lock()) self->fail();
        });
  }
  if (!webWindow_) {
    // No window can be shown here (a headless tool): nothing will play.
    fail();
    return;
  }
  setState(kPlaying);
}

void Streamer::stop() {
  if (masterStream_ && masterStream_->isWebStream()) {
    setState(kStopping);
    if (auto window = std::move(webWindow_)) window->close();
    setState(kStopped);
    return;
  }
  {
    std::lock_guard lock(transitionMutex_);
    stopFlag_.store(true);
    setState(kStopping);
  }
  // Wakes the priming's wait for packets and the reader's waits.
  packetQueue_.signal();
  {
    // The start thread may hold the lock while it talks to the sound server
    // (opening, priming, starting the output): never wait for it. It sees
    // the stop flag within a slice and tears the output down itself.
    std::unique_lock lock(lifecycleMutex_, std::try_to_lock);
    if (lock.owns_lock()) teardownQueue();
  }
  setState(kStopped);
}

QByteArray Streamer::receivedTail() const {
  std::lock_guard lock(inputMutex_);
  return input_ ? input_->tail() : QByteArray();
}

qsizetype Streamer::skippedBytes() const {
  std::lock_guard lock(inputMutex_);
  return input_ ? input_->skippedBytes() : 0;
}

void Streamer::teardownQueue() {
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

int Streamer::interruptCallback(void* opaque) {
  auto* self = static_cast<Streamer*>(opaque);
  const int64_t deadline = self->openDeadlineMs_.load();
  if (self->stopFlag_.load() || (deadline != 0 && deadline < steadyMs())) {
    self->fail();
    return 1;
  }
  return 0;
}

void Streamer::startInternal() {
  runLoop_ = RunLoop::current();
  setState(kConnecting);

  // Built from the address as given, every occurrence replaced.
  QString address = url_.toString(QUrl::FullyEncoded);
  address.replace(QLatin1String("mms://"), QLatin1String("mmsh://"));
  for (int attempt = 1;; ++attempt) {
    if (!url_.isValid() || url_.isEmpty()) {
      fail();
      return;
    }
    {
      std::lock_guard lock(observersMutex_);
      openedAddresses_ << address;
    }
    openDeadlineMs_.store(steadyMs() + int64_t(timing_.openDeadlineSeconds * 1000));
    const bool opened = openInput(address.toUtf8());
    openDeadlineMs_.store(0);
    if (opened) break;
    if (attempt == 2 || stopFlag_.load()) {
      fail();
      return;
    }
    address = url_.toString(QUrl::FullyEncoded);
    address.replace(QLatin1String("mms://"), QLatin1String("mmst://"));
    address.replace(QLatin1String("http://"), QLatin1String("mmsh://"));
  }

  if (avformat_find_stream_info(formatContext_, nullptr) < 0) {
    fail();
    return;
  }
  for (unsigned i = 0; i < formatContext_->nb_streams; ++i) {
    if (formatContext_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      audioStream_ = int(i);
      break;
    }
  }
  if (audioStream_ < 0) {
    fail();
    return;
  }
  checkTagTitle(true);
  const AVCodecParameters* params = formatContext_->streams[audioStream_]->codecpar;
  codec_ = avcodec_find_decoder(params->codec_id);
  codecContext_ = codec_ ? avcodec_alloc_context3(codec_) : nullptr;
  frame_ = av_frame_alloc();
  if (!codecContext_ || !frame_ || avcodec_parameters_to_context(codecContext_, params) < 0 ||
      avcodec_open2(codecContext_, codec_, nullptr) < 0) {
    fail();
    return;
  }

  // The decoder's own channel count throughout: the PCM we hand over is
  // converted to exactly this layout.
  const uint32_t channels = uint32_t(codecContext_->ch_layout.nb_channels);
  streamDesc_ = {};
  streamDesc_.sampleRate = codecContext_->sample_rate;
  streamDesc_.formatId = kAudioFormatLinearPCM;
  streamDesc_.formatFlags = kLinearPCMFormatFlagIsSignedInteger;
  streamDesc_.bytesPerPacket = 2 * channels;
  streamDesc_.framesPerPacket = 1;
  streamDesc_.bytesPerFrame = 2 * channels;
  streamDesc_.channelsPerFrame = channels;
  streamDesc_.bitsPerChannel =
      params->bits_per_coded_sample ? uint32_t(params->bits_per_coded_sample) : 16;
  if (stopFlag_.load()) return;

  lastPacketMs_.store(steadyMs());  // a stall counts from here
  downloaderActive_.store(true);
  std::thread([self = shared_from_this()] { self->downloader(); }).detach();

  {
    std::lock_guard lock(lifecycleMutex_);
    if (stopFlag_.load()) return;
    std::shared_ptr<AudioQueue> queue = AudioQueue::create(
        streamDesc_, [this](AudioQueueBuffer* buffer) { onBufferReturned(buffer); }, runLoop_);
    if (!queue) {
      fail();
      return;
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
        fail();
        return;
      }
    }
    if (!primeBuffers() || stopFlag_.load()) {
      teardownQueue();
      return;
    }
    if (!queue->start()) {
      teardownQueue();
      fail();
      return;
    }
    std::lock_guard transition(transitionMutex_);
    if (stopFlag_.load() || state_.load() != kConnecting) {
      teardownQueue();
      return;
    }
    setState(kPlaying);
  }

  runOutput();
  runLoop_->runFor(timing_.finalRunSeconds, false);
  stopFlag_.store(true);
  // A player that ended on its own (a stall, the input's end) was never
  // stopped: its output queue ends with its start thread.
  std::lock_guard lock(lifecycleMutex_);
  teardownQueue();
}

namespace {
// Through FFmpeg's own log, beside its messages: which step of an open
// failed and why (a program that shows no log discards it).
void logOpenFailure(const char* step, int error, qsizetype received = -1) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  if (received >= 0)
    av_log(nullptr, AV_LOG_WARNING, "velmora: %s failed after %lld bytes: %s\n", step,
           static_cast<long long>(received), text);
  else
    av_log(nullptr, AV_LOG_WARNING, "velmora: %s failed: %s\n", step, text);
}
}  // namespace

bool Streamer::openInput(const QByteArray& address) {
  StreamInput::Options options;
  options.interrupt = {&Streamer::interruptCallback, this};
  options.readTimeoutUs = int64_t(timing_.readTimeoutSeconds * 1e6);
  options.resumeAfter = resumeAfter_;
  options.icyTitle = [this](const QByteArray& title) { announceTitle(title); };
  int error = 0;
  std::unique_ptr<StreamInput> input = StreamInput::open(address, options, &error);
  if (!input) {
    logOpenFailure("connect", error);
    return false;
  }
  AVFormatContext* context = avformat_alloc_context();
  if (!context) return false;
  context->pb = input->context();
  context->interrupt_callback.callback = &Streamer::interruptCallback;
  context->interrupt_callback.opaque = this;
  // FFmpeg's default 1 MiB format probe makes a live MP3 stream (whose
  // first frame rarely starts the body) wait seconds before it opens;
  // 32 KiB is plenty to recognise any radio format.
  context->format_probesize = kFormatProbeBytes;
  // Probed here rather than by the demuxer, which cannot see through our
  // own context to the server's Content-Type.
  int probeError = 0;
  const AVInputFormat* format = input->probeFormat(address, kFormatProbeBytes, &probeError);
  if (!format) {
    logOpenFailure("probe", probeError ? probeError : AVERROR_INVALIDDATA, input->receivedBytes());
    avformat_free_context(context);
    return false;
  }
  AVDictionary* formatOptions = nullptr;
  // What an HLS list's segments (opened by the demuxer itself) may be.
  av_dict_set(&formatOptions, "protocol_whitelist", StreamInput::kProtocols, 0);
  const int opened = avformat_open_input(&context, address.constData(), format, &formatOptions);
  av_dict_free(&formatOptions);
  if (opened < 0) {  // the context is freed; the input goes with `input`
    logOpenFailure("open", opened, input->receivedBytes());
    return false;
  }
  formatContext_ = context;
  std::lock_guard lock(inputMutex_);
  input_ = std::move(input);
  return true;
}

bool Streamer::primeBuffers() {
  // Every buffer gets audio before the output starts; the wait for it is
  // bounded like any stall, and a stop ends it within a moment.
  for (AudioQueueBuffer* buffer : buffers_) {
    for (;;) {
      if (stopFlag_.load()) return false;
      const int bytes = decodeInto(buffer);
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
      const bool ended = inputEnded_.load() && packetQueue_.packetCount() == 0;
      if (ended || steadyMs() - lastPacketMs_.load() > int64_t(timing_.stallSeconds * 1000)) {
        fail();
        return false;
      }
      packetQueue_.waitForPacket(0.1);
    }
  }
  return true;
}

void Streamer::runOutput() {
  const int64_t stallMs = int64_t(timing_.stallSeconds * 1000);
  const int64_t watchdogMs = timing_.watchdogSeconds * 1000;
  for (;;) {
    runLoop_->runFor(timing_.sliceSeconds, true);
    if (stopFlag_.load()) return;
    const int64_t now = steadyMs();
    // Dry: every buffer waits for packets and none is queued; the audio
    // received so far has played.
    // Buffers out of circulation count as waiting: they will never play.
    const int idle = starvedCount_.load() + retiredCount_.load();
    const bool dry = idle >= kBufferCount && packetQueue_.packetCount() == 0;
    if (retiredCount_.load() >= kBufferCount ||
        (dry && (inputEnded_.load() || now - lastPacketMs_.load() > stallMs))) {
      fail();
      packetQueue_.signal();  // and the reader, if it still waits, ends
      return;
    }
    // The last resort: the output takes nothing (a suspended sink).
    if (now - lastHandleBufferMs_.load() >= watchdogMs) {
      stop();
      stopFlag_.store(true);
      return;
    }
  }
}

void Streamer::downloader() {
  downloaderActive_.store(true);
  if (!stopFlag_.load()) {
    AVPacket* packet = av_packet_alloc();
    while (packet && (state_.load() == kConnecting || state_.load() == kPlaying)) {
      if (packetQueue_.size() < kReadAheadBytes) {
        const int read = av_read_frame(formatContext_, packet);
        if (read == AVERROR(EAGAIN)) continue;
        if (read < 0) {
          // The end of the data, a read error or a read that timed out: a
          // live station has gone. What is queued still plays; the start
          // thread reports the failure once it has.
          inputEnded_.store(true);
          break;
        }
        if (packet->stream_index == audioStream_) {
          checkTagTitle(false);
          lastPacketMs_.store(steadyMs());
          if (packetQueue_.putPacket(packet) < 0) av_packet_unref(packet);
          if (starvedCount_.load() > 0) {
            runLoop_->post([weak = weak_from_this()] {
              if (auto self = weak.lock()) self->refillStarved();
            });
          }
        } else {
          av_packet_unref(packet);
        }
      } else {
        packetQueue_.waitForRoom(kReadAheadBytes);
      }
      if (stopFlag_.load()) break;
    }
    av_packet_free(&packet);
  }
  downloaderActive_.store(false);
}

void Streamer::onBufferReturned(AudioQueueBuffer* buffer) {
  std::lock_guard lock(lifecycleMutex_);
  // The queue may have been torn down while this callback waited for the lock.
  if (stopFlag_.load() || !queue_) return;
  handleBuffer(buffer);
}

void Streamer::handleBuffer(AudioQueueBuffer* buffer) {
  lastHandleBufferMs_.store(steadyMs());
  const int bytes = decodeInto(buffer);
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

void Streamer::refillStarved() {
  std::lock_guard lock(lifecycleMutex_);
  if (stopFlag_.load() || !queue_) return;
  while (!starved_.empty()) {
    AudioQueueBuffer* buffer = starved_.front();
    const int bytes = decodeInto(buffer);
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

int Streamer::decodeInto(AudioQueueBuffer* buffer) {
  int errors = 0;
  for (;;) {
    if (packetPending_) {
      const int received = avcodec_receive_frame(codecContext_, frame_);
      if (received == 0) {
        int bytes = convertFrame(buffer);
        av_frame_unref(frame_);
        if (bytes < 0) return -1;
        if (droppingLeadingSilence_) bytes = dropLeadingSilence(buffer, bytes);
        if (bytes > 0) return bytes;
        continue;  // the step produced no samples (or only lead-in zeros): go on decoding
      }
      packetPending_ = false;
      if (received != AVERROR(EAGAIN) && ++errors >= kMaxConsecutiveDecodeErrors) return -1;
    }
    const int32_t s = state_.load();
    if (s != kConnecting && s != kPlaying) return -1;
    AVPacket packet{};
    // Never waits: the thread that runs the callbacks also keeps the watchdog.
    const int got = packetQueue_.getPacket(&packet, 0);
    if (got <= 0) return got;
    if (packet.size == 0) {
      av_packet_unref(&packet);
      continue;
    }
    const int sent = avcodec_send_packet(codecContext_, &packet);
    av_packet_unref(&packet);
    if (sent < 0 && ++errors >= kMaxConsecutiveDecodeErrors) return -1;
    // Even a rejected packet leaves frames of earlier ones to collect.
    packetPending_ = true;
  }
}

int Streamer::dropLeadingSilence(AudioQueueBuffer* buffer, int bytes) {
  const int channels = int(streamDesc_.channelsPerFrame);
  const size_t frameBytes = size_t(2 * channels);
  const size_t frames = size_t(bytes) / frameBytes;
  auto* samples = static_cast<int16_t*>(buffer->audioData);
  const size_t first = firstSoundingFrame(samples, frames, channels);
  if (first == frames &&
      droppedSilentFrames_ + int64_t(frames) <= int64_t(streamDesc_.sampleRate) / 2) {
    droppedSilentFrames_ += int64_t(frames);
    return 0;
  }
  droppingLeadingSilence_ = false;
  if (first == 0 || first == frames) return bytes;
  std::memmove(samples, samples + first * size_t(channels), (frames - first) * frameBytes);
  return int((frames - first) * frameBytes);
}

int Streamer::convertFrame(AudioQueueBuffer* buffer) {
  const int outChannels = int(streamDesc_.channelsPerFrame);
  const int outRate = int(streamDesc_.sampleRate);
  // A chained stream may change rate or layout mid-way: convert back to the
  // format the output queue was created for.
  const uint64_t layoutHash = frame_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                                  ? frame_->ch_layout.u.mask
                                  : uint64_t(frame_->ch_layout.nb_channels) << 56;
  if (!resampler_ || resamplerFormat_ != frame_->format || resamplerRate_ != frame_->sample_rate ||
      resamplerLayoutHash_ != layoutHash) {
    swr_free(&resampler_);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels);
    const int allocated =
        swr_alloc_set_opts2(&resampler_, &outLayout, AV_SAMPLE_FMT_S16, outRate, &frame_->ch_layout,
                            AVSampleFormat(frame_->format), frame_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (allocated < 0 || swr_init(resampler_) < 0) {
      swr_free(&resampler_);
      return -1;
    }
    resamplerFormat_ = frame_->format;
    resamplerRate_ = frame_->sample_rate;
    resamplerLayoutHash_ = layoutHash;
  }
  const int maxSamples = swr_get_out_samples(resampler_, frame_->nb_samples);
  if (maxSamples < 0 || int64_t(maxSamples) * outChannels * 2 > buffer->audioDataBytesCapacity)
    return -1;  // more than a buffer holds counts as a failed step
  auto* out = static_cast<uint8_t*>(buffer->audioData);
  const int samples =
      swr_convert(resampler_, &out, maxSamples, const_cast<const uint8_t**>(frame_->extended_data),
                  frame_->nb_samples);
  return samples < 0 ? -1 : samples * outChannels * 2;
}

}  // namespace velmora
