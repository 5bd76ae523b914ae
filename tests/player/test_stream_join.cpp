// Where a reconnected stream takes up what the last connection received.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "player/StreamJoin.h"

using namespace velmora;

namespace {

// Bytes that look like compressed audio: no run repeats by chance.
QByteArray noise(qsizetype size, unsigned seed) {
  std::mt19937 random(seed);
  QByteArray b(size, Qt::Uninitialized);
  for (char& c : b) c = char(random() & 0xff);
  return b;
}

}  // namespace

TEST(StreamJoin, FindsWhatTheNewConnectionRepeats) {
  constexpr qsizetype K = 1024;
  const QByteArray stream = noise(400 * K, 1);
  const QByteArray header = noise(4 * K, 2);  // an Ogg stream's headers, sent to every listener
  const QByteArray tail = stream.first(200 * K);
  // A connection that ran for a short while, all of it kept.
  const QByteArray shortRun = stream.mid(150 * K, 50 * K);
  const struct {
    const char* name;
    QByteArray tail;
    bool tailIsWhole;
    QByteArray head;
    std::optional<StreamJoin> join;
  } cases[] = {
      {"a 64 KiB burst", tail, false, stream.mid(136 * K, 100 * K), StreamJoin{0, 64 * K}},
      {"a header first, then the burst", tail, false, header + stream.mid(136 * K, 100 * K),
       StreamJoin{4 * K, 64 * K}},
      {"a header both connections began with", header + shortRun, true,
       header + stream.mid(180 * K, 50 * K), StreamJoin{4 * K, 20 * K}},
      {"no burst: the stream goes on where it was", tail, false, stream.mid(200 * K, 50 * K),
       std::nullopt},
      {"another stream (the source restarted)", tail, false, noise(100 * K, 3), std::nullopt},
      // Older audio than the last connection got would jump back in time.
      {"the burst reaches back past all the last connection got", shortRun, true,
       stream.mid(100 * K, 150 * K), StreamJoin{0, 100 * K}},
      {"the same, behind the header both connections began with", header + shortRun, true,
       header + stream.mid(100 * K, 150 * K), StreamJoin{4 * K, 100 * K}},
      {"a burst reaching back past a tail cut short keeps what precedes it", shortRun, false,
       stream.mid(100 * K, 150 * K), StreamJoin{50 * K, 50 * K}},
      {"the tail's end has not come yet", tail, false, stream.mid(136 * K, 60 * K), std::nullopt},
      {"too little of either", tail.last(512), false, stream.mid(136 * K, 100 * K), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<StreamJoin> join = StreamJoin::find(c.tail, c.head, c.tailIsWhole);
    ASSERT_EQ(join.has_value(), c.join.has_value()) << c.name;
    if (!join) continue;
    EXPECT_EQ(join->keep, c.join->keep) << c.name;
    EXPECT_EQ(join->skip, c.join->skip) << c.name;
  }
}

TEST(StreamJoin, TheTailKeepsTheLastBytesWhateverTheReads) {
  const QByteArray stream = noise(3 * ByteTail::kCapacity, 4);
  ByteTail tail;
  EXPECT_TRUE(tail.bytes().isEmpty());
  for (qsizetype at = 0; at < stream.size(); at += 7000)
    tail.append(stream.constData() + at, std::min<qsizetype>(7000, stream.size() - at));
  EXPECT_EQ(tail.bytes(), stream.last(ByteTail::kCapacity));
  tail.append(stream.constData(), 10);
  EXPECT_EQ(tail.bytes(), stream.last(ByteTail::kCapacity - 10) + stream.first(10));
  tail.append(stream.constData(), stream.size());  // one read larger than the tail
  EXPECT_EQ(tail.bytes(), stream.last(ByteTail::kCapacity));
}
