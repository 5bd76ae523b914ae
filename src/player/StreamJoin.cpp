#include "player/StreamJoin.h"

#include <algorithm>
#include <functional>

namespace velmora {

std::optional<StreamJoin> StreamJoin::find(QByteArrayView tail, QByteArrayView head,
                                           bool tailIsWhole) {
  if (tail.size() < kProbeBytes || head.size() < kProbeBytes) return std::nullopt;
  const QByteArrayView probe = tail.last(kProbeBytes);
  const auto searcher = std::boyer_moore_horspool_searcher(probe.begin(), probe.end());
  // The first place the tail's end turns up. Where audio repeats itself
  // byte for byte (digital silence), any of them joins without a sound.
  const auto found = std::search(head.begin(), head.end(), searcher);
  if (found == head.end()) return std::nullopt;
  const qsizetype end = (found - head.begin()) + kProbeBytes;  // head[0, end) ends like the tail
  // Back from there, as far as head and tail agree: that much was heard.
  qsizetype matched = kProbeBytes;
  while (matched < end && matched < tail.size() &&
         head[end - matched - 1] == tail[tail.size() - matched - 1])
    ++matched;
  const qsizetype before = end - matched;
  if (!tailIsWhole || before == 0) return StreamJoin{before, matched};
  // The last connection began as this one does: what it began with (the
  // server's header) is all that is kept of the bytes before the join; the
  // rest is a burst reaching back past what was received.
  qsizetype header = 0;
  while (header < before && header < tail.size() && head[header] == tail[header]) ++header;
  if (header < kHeaderBytes) header = 0;
  return StreamJoin{header, end - header};
}

void ByteTail::append(const char* data, qsizetype size) {
  if (size <= 0) return;
  if (size >= kCapacity) {
    data_ = QByteArray(data + size - kCapacity, kCapacity);
    return;
  }
  data_.append(data, size);
  // Trimmed in large steps, so a long stream is not copied at every read.
  if (data_.size() > 2 * kCapacity) data_.remove(0, data_.size() - kCapacity);
}

QByteArray ByteTail::bytes() const {
  return data_.size() > kCapacity ? data_.right(kCapacity) : data_;
}

}  // namespace velmora
