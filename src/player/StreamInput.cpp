#include "player/StreamInput.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <chrono>
#include <cstring>

namespace velmora {
namespace {

constexpr int kBufferBytes = 32 * 1024;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<StreamInput> StreamInput::open(const QByteArray& url, const Options& options,
                                               int* error) {
  std::unique_ptr<StreamInput> input(new StreamInput(options));
  AVDictionary* dict = nullptr;
  av_dict_set(&dict, "protocol_whitelist", kProtocols, 0);
  // A read that brings nothing this long fails, so a stalled connection ends.
  av_dict_set_int(&dict, "rw_timeout", options.readTimeoutUs, 0);
  const int opened =
      avio_open2(&input->inner_, url.constData(), AVIO_FLAG_READ, &options.interrupt, &dict);
  av_dict_free(&dict);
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
  const int n = self->readJoined(buffer, size);
  if (n > 0) {
    std::lock_guard lock(self->tailMutex_);
    self->tail_.append(reinterpret_cast<const char*>(buffer), n);
  }
  return n;
}

int StreamInput::readJoined(uint8_t* buffer, int size) {
  if (!joined_) {
    const int status = join();
    if (status < 0 && pending_.isEmpty()) return status;
  }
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
  const int n = avio_read_partial(inner_, buffer, size);
  return n == 0 ? AVERROR_EOF : n;
}

int StreamInput::join() {
  joined_ = true;
  const QByteArray& tail = options_.resumeAfter;
  QByteArray head;
  std::optional<StreamJoin> found;
  // Bounded: a burst is at most about as long as the most a tail keeps
  // (it may reach back further than a short last connection got).
  const qsizetype enough = ByteTail::kCapacity + 64 * 1024;
  // A tail shorter than the most a tail keeps is all the connection got.
  const bool tailIsWhole = tail.size() < ByteTail::kCapacity;
  int64_t deadline = 0;
  int status = 0;
  QByteArray chunk(kBufferBytes, Qt::Uninitialized);
  while (head.size() < enough) {
    status = avio_read_partial(inner_, reinterpret_cast<unsigned char*>(chunk.data()),
                               int(chunk.size()));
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
  if (found && found->keep + found->skip >= head.size() && status < 0) found.reset();
  if (found) {
    pending_ = head.left(found->keep) + head.mid(found->keep + found->skip);
    std::lock_guard lock(tailMutex_);
    skipped_ = found->skip;
  } else {
    pending_ = head;  // no join: play everything
  }
  return status < 0 ? status : 0;
}

}  // namespace velmora
