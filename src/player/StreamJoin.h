#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace velmora {

// Where a reconnected stream takes up what the last connection received.
// Icecast and Shoutcast servers send a new listener a burst of recent audio
// (64 KiB by default, seconds of it), so a quick reconnect starts with bytes
// the listener has just heard. They are the very bytes the old connection
// received, so the join is found on the raw stream: the end of what was
// received (`tail`) turns up inside the new connection's first bytes
// (`head`), and the run of bytes before it that matches the tail is what
// was heard. A server may put its own header first (an Ogg stream's
// headers go to every listener); that part does not match and is kept.
// A burst may also reach back further than the last connection did (it
// had not run for long): that older audio, never heard, would jump back
// in time if it played, so it is skipped with what was heard.
struct StreamJoin {
  qsizetype keep = 0;  // head[0, keep) plays (a header the server repeats)
  qsizetype skip = 0;  // head[keep, keep + skip) was heard already; after it, play on

  // The join of `head` onto `tail`, or none while the end of the tail has
  // not (yet) turned up in `head`. `tailIsWhole`: the tail holds all the
  // last connection received, so it starts as that connection started.
  static std::optional<StreamJoin> find(QByteArrayView tail, QByteArrayView head, bool tailIsWhole);

  // The end of the tail that must turn up in the head: long enough that
  // audio never matches by chance, short enough for any burst.
  static constexpr qsizetype kProbeBytes = 1024;
  // A header both connections begin with is at least this long; a shorter
  // agreement (two MP3 frame headers) is chance.
  static constexpr qsizetype kHeaderBytes = 32;
};

// The last bytes a connection received, kept for the next connection to
// the same station. Not thread-safe: its owner guards it.
class ByteTail {
 public:
  static constexpr qsizetype kCapacity = 256 * 1024;

  void append(const char* data, qsizetype size);
  QByteArray bytes() const;

 private:
  QByteArray data_;
};

}  // namespace velmora
