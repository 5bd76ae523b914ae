#include "player/StreamInput.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

#include <cstring>
#include <utility>

#include "platform/SteadyClock.h"

namespace velmora {
namespace {

constexpr int kBufferBytes = 32 * 1024;

}  // namespace

std::unique_ptr<StreamInput> StreamInput::open(const QByteArray& url, const Options& options,
                                               int* error) {
  std::unique_ptr<StreamInput> input(new StreamInput(options));
  input->url_ = url;
  const int opened = input->openInner();
  if (opened < 0) {
    if (error) *error = opened;
    return nullptr;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  input->outer_ = buffer ? avio_alloc_context(buffer, kBufferBytes, 0, input.get(),
                                              &StreamInput::read, nullptr, nullptr)
                         : nullptr;
  if (!input->outer_) {
    av_free(buffer);
    if (error) *error = AVERROR(ENOMEM);
    return nullptr;
  }
  input->outer_->seekable = 0;  // a live stream
  input->joined_ = options.resumeAfter.size() < StreamJoin::kProbeBytes;
  return input;
}

int StreamInput::openInner() {
  AVDictionary* dict = nullptr;
  av_dict_set(&dict, "protocol_whitelist", kProtocols, 0);
  // A read that brings nothing this long fails, so a stalled connection ends.
  av_dict_set_int(&dict, "rw_timeout", options_.readTimeoutUs, 0);
  const AVIOInterruptCB interruptCallback{&StreamInput::interrupt, this};
  AVIOContext* fresh = nullptr;
  const int opened =
      avio_open2(&fresh, url_.constData(), AVIO_FLAG_READ, &interruptCallback, &dict);
  av_dict_free(&dict);
  if (opened < 0) return opened;
  avio_closep(&inner_);
  inner_ = fresh;
  return 0;
}

bool StreamInput::playerInterrupted() const {
  return options_.interrupt.callback && options_.interrupt.callback(options_.interrupt.opaque);
}

int StreamInput::interrupt(void* opaque) {
  auto* self = static_cast<StreamInput*>(opaque);
  if (self->playerInterrupted()) return 1;
  // Quiet for too long while the listener still has audio ahead: better a
  // new connection now than a dead one found out once that audio is gone.
  if (self->resumable_.load() && steadyMs() - self->lastByteMs_.load() > self->options_.quietMs &&
      self->options_.audioQueued()) {
    self->quietAbort_ = true;
    return 1;
  }
  return 0;
}

StreamInput::~StreamInput() {
  if (outer_) {
    av_freep(&outer_->buffer);
    avio_context_free(&outer_);
  }
  avio_closep(&inner_);
}

QByteArray StreamInput::tail() const {
  std::lock_guard lock(tailMutex_);
  return tail_.bytes();
}

qsizetype StreamInput::skippedBytes() const {
  std::lock_guard lock(tailMutex_);
  return skipped_;
}

int StreamInput::read(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<StreamInput*>(opaque);
  const int64_t at = self->delivered_;
  const int n = self->readJoined(buffer, size);
  if (n > 0) {
    self->delivered_ += n;
    {
      std::lock_guard lock(self->tailMutex_);
      self->tail_.append(reinterpret_cast<const char*>(buffer), n);
    }
    // The protocol ends each read at a metadata block: a new title came
    // before this read's bytes.
    if (self->options_.icyTitle) self->checkIcyTitle(at);
  }
  return n;
}

int StreamInput::readInner(uint8_t* buffer, int size) {
  const int n = avio_read_partial(inner_, buffer, size);
  if (n > 0) {
    received_ += n;
    lastByteMs_.store(steadyMs());
  }
  return n == 0 ? AVERROR_EOF : n;
}

QByteArray StreamInput::extensionForContentType(const QByteArray& contentType) {
  // What radio servers send, parameters and all ("audio/mpeg; charset=...").
  const qsizetype semicolon = contentType.indexOf(';');
  const QByteArray type =
      (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
  static const struct {
    const char* type;
    const char* extension;
  } kTypes[] = {
      {"audio/mpeg", "mp3"},      {"audio/mp3", "mp3"},     {"audio/x-mpeg", "mp3"},
      {"audio/aac", "aac"},       {"audio/aacp", "aac"},    {"audio/x-aac", "aac"},
      {"application/ogg", "ogg"}, {"audio/ogg", "ogg"},     {"audio/opus", "ogg"},
      {"audio/flac", "flac"},     {"audio/x-flac", "flac"}, {"audio/wav", "wav"},
      {"audio/x-wav", "wav"},
  };
  for (const auto& t : kTypes)
    if (type == t.type) return t.extension;
  return {};
}

const AVInputFormat* StreamInput::probeFormat(const QByteArray& url, int maxBytes, int* error) {
  *error = 0;
  if (!joined_) {
    joined_ = true;
    int status = 0;
    join(options_.resumeAfter, false, &status);
    if (status < 0 && pending_.isEmpty()) {
      *error = status;
      return nullptr;
    }
  }
  pending_.remove(0, pendingPos_);  // what waits to be read, from its start
  pendingPos_ = 0;
  const AVInputFormat* found = nullptr;
  for (int size = std::min(2048, maxBytes);; size = std::min(size * 2, maxBytes)) {
    while (pending_.size() < size && !*error) {
      const qsizetype had = pending_.size();
      pending_.resize(size);
      const int n = readInner(reinterpret_cast<uint8_t*>(pending_.data()) + had, int(size - had));
      pending_.resize(had + std::max(n, 0));
      if (n < 0) *error = n;
    }
    const bool last = size >= maxBytes || *error;
    QByteArray padded = pending_;
    padded.append(AVPROBE_PADDING_SIZE, '\0');
    AVProbeData probe{};
    probe.filename = url.constData();
    probe.buf = reinterpret_cast<unsigned char*>(padded.data());
    probe.buf_size = int(pending_.size());
    int score = 0;
    found = av_probe_input_format3(&probe, 1, &score);
    // Sure enough, or the best there is once no more will come.
    if (found && (score > AVPROBE_SCORE_RETRY || (last && score > 0))) return found;
    if (last) {
      // The bytes did not tell: the server's word for them decides, as the
      // name of a file of that kind would.
      uint8_t* mime = nullptr;
      if (av_opt_get(inner_, "mime_type", AV_OPT_SEARCH_CHILDREN, &mime) < 0 || !mime)
        return nullptr;
      const QByteArray type = QByteArray(reinterpret_cast<const char*>(mime)).toLower();
      av_free(mime);
      const QByteArray name = extensionForContentType(type);
      if (name.isEmpty()) return nullptr;
      const QByteArray file = "stream." + name;
      probe.filename = file.constData();
      probe.mime_type = type.constData();
      found = av_probe_input_format3(&probe, 1, &score);
      if (found && score > 0) return found;
      // Still nothing (two formats tied on these bytes): the server's word
      // stands, and the demuxer finds its frames or fails on its own.
      logUndecided(probe);
      return av_find_input_format(name.constData());
    }
  }
}

void StreamInput::logUndecided(const AVProbeData& probe) {
  // What the bytes were and which formats claimed them, for the report.
  QByteArray claims;
  void* it = nullptr;
  while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
    if (!f->read_probe) continue;
    const int score = f->read_probe(&probe);
    if (score > 0) claims += ' ' + QByteArray(f->name) + '=' + QByteArray::number(score);
  }
  const QByteArray head =
      QByteArray(reinterpret_cast<const char*>(probe.buf), std::min(probe.buf_size, 16)).toHex(' ');
  av_log(nullptr, AV_LOG_WARNING, "velmora: no format sure in %d bytes [%s]:%s\n", probe.buf_size,
         head.constData(), claims.isEmpty() ? " none" : claims.constData());
}

void StreamInput::checkIcyTitle(int64_t at) {
  // FFmpeg's http protocol takes the blocks out of the audio and keeps the
  // last one; servers send it again and again, mostly unchanged.
  uint8_t* block = nullptr;
  if (av_opt_get(inner_, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &block) < 0 || !block)
    return;
  const QByteArrayView now(reinterpret_cast<const char*>(block));
  if (now != icyBlock_) {
    icyBlock_ = now.toByteArray();
    options_.icyTitle(icyStreamTitle(icyBlock_), at);
  }
  av_free(block);
}

QByteArray StreamInput::icyStreamTitle(QByteArrayView block) {
  static constexpr QByteArrayView kKey = "StreamTitle='";
  const qsizetype from = block.indexOf(kKey);
  if (from < 0) return {};
  const QByteArrayView rest = block.sliced(from + kKey.size());
  // A title may hold quotes ("Guns N' Roses"): it ends at the quote before
  // the next field, else at the last quote.
  qsizetype end = rest.indexOf("';");
  if (end < 0) end = rest.lastIndexOf('\'');
  if (end < 0) end = rest.size();
  return rest.first(end).trimmed().toByteArray();
}

int StreamInput::readJoined(uint8_t* buffer, int size) {
  if (!joined_) {
    joined_ = true;
    int status = 0;
    join(options_.resumeAfter, false, &status);
    if (status < 0 && pending_.isEmpty()) return status;
  }
  for (;;) {
    if (pendingPos_ < pending_.size()) {
      const int n = int(std::min<qsizetype>(size, pending_.size() - pendingPos_));
      std::memcpy(buffer, pending_.constData() + pendingPos_, size_t(n));
      pendingPos_ += n;
      if (pendingPos_ == pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
      }
      return n;
    }
    const int n = readInner(buffer, size);
    if (n > 0 || !resumable_.load() || !resume(n)) return n;
  }
}

bool StreamInput::join(const QByteArray& tail, bool inPlace, int* statusOut, bool* repeatOut) {
  QByteArray head;
  std::optional<StreamJoin> found;
  // Bounded: a burst is at most about as long as the most a tail keeps
  // (it may reach back further than a short last connection got).
  const qsizetype enough = ByteTail::kCapacity + 64 * 1024;
  // A tail shorter than the most a tail keeps is all the stream got.
  const bool tailIsWhole = tail.size() < ByteTail::kCapacity;
  int64_t deadline = 0;
  int status = 0;
  QByteArray chunk(kBufferBytes, Qt::Uninitialized);
  while (head.size() < enough) {
    status = readInner(reinterpret_cast<unsigned char*>(chunk.data()), int(chunk.size()));
    if (status <= 0) {
      if (status == 0) status = AVERROR_EOF;
      break;
    }
    head.append(chunk.constData(), status);
    if (!deadline) deadline = steadyMs() + options_.joinWindowMs;
    // A join counts once something follows it: a text that is all repeat
    // (an HLS list fetched again, unchanged) is no burst.
    found = StreamJoin::find(tail, head, tailIsWhole);
    if (found && found->keep + found->skip < head.size()) break;
    if (steadyMs() > deadline) break;
  }
  // All of it heard before, and then the connection ended: nothing joins on
  // (a server that starts the same bytes over is no live stream).
  const bool repeatOnly = found && found->keep + found->skip >= head.size() && status < 0;
  if (repeatOnly) found.reset();
  pendingPos_ = 0;
  if (found) {
    // In place the demuxer has had the server's header already; a second
    // one inside the stream would read as a new stream.
    pending_ = inPlace ? head.mid(found->keep + found->skip)
                       : head.left(found->keep) + head.mid(found->keep + found->skip);
    std::lock_guard lock(tailMutex_);
    skipped_ += found->skip;
  } else {
    pending_ = inPlace && repeatOnly ? QByteArray() : head;  // no join: play everything
  }
  *statusOut = status < 0 ? status : 0;
  if (repeatOut) *repeatOut = repeatOnly;
  return found.has_value();
}

bool StreamInput::resume(int error) {
  const bool quiet = std::exchange(quietAbort_, false);
  if (playerInterrupted()) return false;
  const QByteArray tail = this->tail();
  if (tail.size() < StreamJoin::kProbeBytes) return false;
  if (quiet) {
    av_log(nullptr, AV_LOG_WARNING, "velmora: nothing received for %d ms, reconnecting\n",
           options_.quietMs);
  } else {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    av_log(nullptr, AV_LOG_WARNING, "velmora: connection lost (%s), reconnecting\n", text);
  }
  resuming_.store(true);
  // Until a connection joins on, or the player gives up: it stops, or it
  // fails once the queued audio has played and nothing came for its
  // stall time.
  bool joined = false;
  while (!playerInterrupted()) {
    lastByteMs_.store(steadyMs());  // the quiet check times this attempt too
    if (openInner() >= 0) {
      int status = 0;
      bool repeatOnly = false;
      if (join(tail, true, &status, &repeatOnly)) {
        joined = true;
        ++resumes_;
        av_log(nullptr, AV_LOG_WARNING, "velmora: reconnected in place\n");
        break;
      }
      quietAbort_ = false;
      // The new connection does not reach back to what was read: what came
      // between is lost.
      if (splice_ && !pending_.isEmpty()) {
        joined = true;
        ++resumes_;
        av_log(nullptr, AV_LOG_WARNING,
               "velmora: reconnected in place, without what was sent meanwhile\n");
        break;
      }
      // Nothing joins on, or nothing new came before the connection ended
      // again: the owner's reconnect says so.
      pending_.clear();
      if (status >= 0 || repeatOnly) {
        av_log(nullptr, AV_LOG_WARNING, "velmora: reconnected, but nothing joins it on\n");
        break;
      }
    }
    for (int64_t until = steadyMs() + options_.retryMs; steadyMs() < until;) {
      if (playerInterrupted()) break;
      av_usleep(50 * 1000);
    }
  }
  resuming_.store(false);
  return joined;
}

}  // namespace velmora
