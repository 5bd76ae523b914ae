#include "player/StreamReader.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "platform/SteadyClock.h"
#include "player/Player.h"
#include "player/StreamRecorder.h"

namespace velmora {
namespace {

constexpr int kFormatProbeBytes = 32 * 1024;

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

StreamReader::StreamReader(const StreamerTiming& timing, const std::atomic<int32_t>& state,
                           const std::atomic<bool>& stopFlag, PacketQueue& packets, Hooks hooks)
    : timing_(timing),
      state_(state),
      stopFlag_(stopFlag),
      packets_(packets),
      hooks_(std::move(hooks)) {}

StreamReader::~StreamReader() {
  avformat_close_input(&formatContext_);  // before the input it reads from
  input_.reset();
}

QByteArray StreamReader::tail() const {
  std::lock_guard lock(inputMutex_);
  return input_ ? input_->tail() : QByteArray();
}

qsizetype StreamReader::skippedBytes() const {
  std::lock_guard lock(inputMutex_);
  return input_ ? input_->skippedBytes() : 0;
}

int StreamReader::resumes() const {
  std::lock_guard lock(inputMutex_);
  return input_ ? input_->resumes() : 0;
}

bool StreamReader::resuming() const {
  std::lock_guard lock(inputMutex_);
  return input_ && input_->resuming();
}

int64_t StreamReader::packetDurationUs(const AVPacket* packet) const {
  const AVStream* stream = formatContext_->streams[audioStream_];
  if (packet->duration > 0) return av_rescale_q(packet->duration, stream->time_base, {1, 1000000});
  // No duration from the demuxer: the stream's nominal rate tells.
  const int64_t rate = stream->codecpar->bit_rate;
  return rate > 0 ? int64_t(packet->size) * 8 * 1000000 / rate : 0;
}

int StreamReader::interruptCallback(void* opaque) {
  auto* self = static_cast<StreamReader*>(opaque);
  const int64_t deadline = self->openDeadlineMs_.load();
  if (self->stopFlag_.load() || (deadline != 0 && deadline < steadyMs())) {
    self->hooks_.fail();
    return 1;
  }
  return 0;
}

bool StreamReader::open(const QString& address, const QByteArray& resumeAfter) {
  openDeadlineMs_.store(steadyMs() + int64_t(timing_.openDeadlineSeconds * 1000));
  const bool opened = openInput(address.toUtf8(), resumeAfter);
  openDeadlineMs_.store(0);
  return opened;
}

bool StreamReader::openInput(const QByteArray& address, const QByteArray& resumeAfter) {
  StreamInput::Options options;
  options.interrupt = {&StreamReader::interruptCallback, this};
  options.readTimeoutUs = int64_t(timing_.readTimeoutSeconds * 1e6);
  options.resumeAfter = resumeAfter;
  options.icyTitle = [this](const QByteArray& title, int64_t at) {
    titleRead(title, at);
    hooks_.title(title);
  };
  options.audioQueued = [this] { return packets_.packetCount() > 0; };
  options.quietMs = int(timing_.quietSeconds * 1000);
  int error = 0;
  std::unique_ptr<StreamInput> input = StreamInput::open(address, options, &error);
  if (!input) {
    logOpenFailure("connect", error);
    return false;
  }
  AVFormatContext* context = avformat_alloc_context();
  if (!context) return false;
  context->pb = input->context();
  context->interrupt_callback.callback = &StreamReader::interruptCallback;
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

bool StreamReader::findAudioStream() {
  if (avformat_find_stream_info(formatContext_, nullptr) < 0) return false;
  for (unsigned i = 0; i < formatContext_->nb_streams; ++i) {
    if (formatContext_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      audioStream_ = int(i);
      break;
    }
  }
  if (audioStream_ < 0) return false;
  checkTagTitle(true);
  // A byte join suits a stream the server sends as one run of bytes; an
  // HLS list is no audio, and MMS has its own framing.
  const QByteArray name(formatContext_->iformat->name);
  const QByteArray url(formatContext_->url ? formatContext_->url : "");
  if (resumeInPlace_ && name != "hls" &&
      (url.startsWith("http://") || url.startsWith("https://"))) {
    std::lock_guard lock(inputMutex_);
    input_->setResumable(name == "mp3" || name == "aac");
  }
  return true;
}

const AVCodecParameters* StreamReader::audioParameters() const {
  return formatContext_->streams[audioStream_]->codecpar;
}

void StreamReader::checkTagTitle(bool force) {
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
  titleRead(both, -1);
  hooks_.title(both);
}

void StreamReader::recordInto(std::shared_ptr<StreamRecorder> recorder) {
  std::lock_guard lock(recorderMutex_);
  recorder_ = std::move(recorder);
}

void StreamReader::titleRead(const QByteArray& title, int64_t at) {
  recordTitle_ = title;
  recordTitleAt_ = at;
  recordTitlePending_ = true;
}

void StreamReader::record(const AVPacket* packet) {
  std::shared_ptr<StreamRecorder> recorder;
  {
    std::lock_guard lock(recorderMutex_);
    recorder = recorder_;
  }
  // Where the bytes tell, the title begins with the first packet read
  // after its place; a packet whose place is unknown takes it at once.
  const bool titleDue = recordTitlePending_ &&
                        (recordTitleAt_ < 0 || packet->pos < 0 || packet->pos >= recordTitleAt_);
  if (titleDue) recordTitlePending_ = false;
  if (!recorder) return;
  if (titleDue) recorder->title(recordTitle_);
  recorder->packet(formatContext_->streams[audioStream_], packet);
}

void StreamReader::prepareToRun() {
  lastPacketMs_.store(steadyMs());  // a stall counts from here
  active_.store(true);
}

void StreamReader::run() {
  active_.store(true);
  if (!stopFlag_.load()) {
    AVPacket* packet = av_packet_alloc();
    // The lead asked for, and then some, fits in what is read ahead.
    const int64_t aheadUs = leadUs_ > 0 ? leadUs_ + kExtraAheadUs : 0;
    while (packet && (state_.load() == Player::kConnecting || state_.load() == Player::kPlaying)) {
      if (packets_.size() < kReadAheadBytes || packets_.queuedUs() < aheadUs) {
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
          record(packet);
          lastPacketMs_.store(steadyMs());
          if (packets_.putPacket(packet, packetDurationUs(packet)) < 0) av_packet_unref(packet);
          hooks_.packetQueued();
        } else {
          av_packet_unref(packet);
        }
      } else {
        packets_.waitForRoom(kReadAheadBytes, aheadUs);
      }
      if (stopFlag_.load()) break;
    }
    av_packet_free(&packet);
  }
  active_.store(false);
}

}  // namespace velmora
