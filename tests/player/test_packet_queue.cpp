/*
 * Checks a packet queue shared by a producer and a reader: the order of packets, the byte and
 * packet totals, who owns a payload, and when a call blocks. A get answers 1 with a packet, 0 when
 * it may not block and the queue is empty, and -1 after signal(). The blocking tests run the
 * waiting call on another thread, let it settle into the wait, then release it with a packet or
 * with signal() and expect an answer within 5 s. Payloads that come out belong to the test, which
 * unreferences them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "player/PacketQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using velmora::PacketQueue;

namespace {

// A refcounted packet whose payload starts with `tag`.
AVPacket* makePacket(int size, uint8_t tag = 0) {
  AVPacket* p = av_packet_alloc();
  EXPECT_EQ(av_new_packet(p, size), 0);
  // A payload of size 0 has no byte to tag.
  if (size > 0) p->data[0] = tag;
  return p;
}

// What a demuxer hands out: a payload it still owns.
struct BorrowedPacket {
  std::vector<uint8_t> bytes;
  AVPacket packet{};
  explicit BorrowedPacket(int size, uint8_t tag) : bytes(size_t(size), tag) {
    // packet.buf stays null, which marks the payload as not reference counted. The queue therefore
    // cannot just take a reference and has to copy the bytes.
    packet.data = bytes.data();
    packet.size = size;
  }
};

using namespace std::chrono_literals;

}  // namespace

TEST(PacketQueue, FifoCountsAndBlockingRules) {
  // Each step: put a payload of `put` bytes (when >= 0), or get with `block`,
  // expecting `result`, then `size` and `count`.
  struct Step {
    int put;
    int block;
    int result;
    int size;
    int count;
    int tag;  // the tag a get must return
  };
  const Step steps[] = {
      {-1, 0, 0, 0, 0, 0},     // empty, non-blocking get: 0
      {100, 0, 0, 100, 1, 1},  // put 100
      {50, 0, 0, 150, 2, 2},   // put 50
      {-1, 1, 1, 50, 1, 1},    // get returns the 100-byte packet first
      {-1, 1, 1, 0, 0, 2},     // then the 50-byte one: queue empty again
      {-1, 0, 0, 0, 0, 0},     // empty again
      {7, 0, 0, 7, 1, 3},      // a put after emptying is head and tail
      {-1, 0, 1, 0, 0, 3},     // non-blocking get with a packet: 1
  };
  PacketQueue q;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    if (s.put >= 0) {
      AVPacket* p = makePacket(s.put, uint8_t(s.tag));
      EXPECT_EQ(q.putPacket(p), s.result) << "step " << i;
      EXPECT_EQ(p->data, nullptr) << "the queue took the payload over";
      // Frees only the packet structure, since the payload has moved into the queue.
      av_packet_free(&p);
    } else {
      AVPacket out{};
      // A marker value: a get that finds nothing must leave the caller's packet as it was.
      out.stream_index = 99;
      EXPECT_EQ(q.getPacket(&out, s.block), s.result) << "step " << i;
      if (s.result == 1) {
        EXPECT_EQ(out.data[0], s.tag) << "step " << i;
        av_packet_unref(&out);
      } else {
        EXPECT_EQ(out.stream_index, 99) << "storage untouched at step " << i;
      }
    }
    EXPECT_EQ(q.size(), s.size) << "step " << i;
    EXPECT_EQ(q.packetCount(), s.count) << "step " << i;
  }
}

TEST(PacketQueue, BorrowedPayloadIsCopiedBeforeTheDemuxerReusesIt) {
  PacketQueue q;
  BorrowedPacket borrowed(64, 0xAB);
  ASSERT_EQ(q.putPacket(&borrowed.packet), 0);
  // Had the queue kept the pointer, the last byte would now read 0 instead of 0xAB.
  std::fill(borrowed.bytes.begin(), borrowed.bytes.end(), 0);  // demuxer reuses its buffer
  AVPacket out{};
  ASSERT_EQ(q.getPacket(&out, 0), 1);
  EXPECT_EQ(out.size, 64);
  EXPECT_EQ(out.data[63], 0xAB);
  av_packet_unref(&out);
}

TEST(PacketQueue, FailedDuplicationQueuesNothing) {
  PacketQueue q;
  AVPacket* ok = makePacket(10);
  ASSERT_EQ(q.putPacket(ok), 0);
  av_packet_free(&ok);
  uint8_t byte = 1;
  AVPacket bad{};
  // Without a buffer reference the packet must be duplicated to be queued, and that is the step
  // made to fail. The totals must then still be those of the first packet, 10 bytes and 1 packet.
  bad.data = &byte;
  bad.size = -1;  // no buffer can hold it
  EXPECT_EQ(q.putPacket(&bad), -1);
  EXPECT_EQ(q.size(), 10);
  EXPECT_EQ(q.packetCount(), 1);
}

TEST(PacketQueue, AfterSignalGetsFailButPutsStillQueue) {
  PacketQueue q;
  AVPacket* p = makePacket(30);
  ASSERT_EQ(q.putPacket(p), 0);
  av_packet_free(&p);
  q.signal();
  AVPacket out{};
  // The 30-byte packet is still queued, yet signal() takes precedence over it, for blocking and
  // non-blocking gets alike.
  EXPECT_EQ(q.getPacket(&out, 1), -1);
  EXPECT_EQ(q.getPacket(&out, 0), -1);
  EXPECT_EQ(q.putPacket(p = makePacket(20)), 0);
  av_packet_free(&p);
  EXPECT_EQ(q.size(), 50);
  EXPECT_EQ(q.packetCount(), 2);
  // Destruction releases both payloads; ASan reports it otherwise.
}

TEST(PacketQueue, BlockedReaderWakesForAPacketOrForSignal) {
  for (const bool bySignal : {false, true}) {
    PacketQueue q;
    // The async policy is needed: a deferred task would not start by itself, and wait_for would
    // report it as deferred rather than timed out.
    auto reader = std::async(std::launch::async, [&] {
      AVPacket out{};
      const int r = q.getPacket(&out, 1);
      // Read before the unref, which resets the packet's size to 0.
      const int size = out.size;
      av_packet_unref(&out);
      return std::pair(r, size);
    });
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout) << "get must block";
    if (bySignal) {
      q.signal();
    } else {
      AVPacket* p = makePacket(42);
      q.putPacket(p);
      av_packet_free(&p);
    }
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    const auto [result, size] = reader.get();
    EXPECT_EQ(result, bySignal ? -1 : 1);
    EXPECT_EQ(size, bySignal ? 0 : 42);
  }
}

TEST(PacketQueue, ProducerWaitsForRoomUntilAPacketLeavesOrQuit) {
  for (const bool bySignal : {false, true}) {
    PacketQueue q;
    AVPacket* p = makePacket(1000);
    q.putPacket(p);
    av_packet_free(&p);
    // The 1000 bytes queued equal the limit, and that already counts as full. Taking the packet
    // out brings the total to 0 and the wait returns true, while signal() makes it return false
    // with the queue still full.
    auto producer = std::async(std::launch::async, [&] { return q.waitForRoom(1000); });
    EXPECT_EQ(producer.wait_for(100ms), std::future_status::timeout) << "full: must wait";
    if (bySignal) {
      q.signal();
    } else {
      AVPacket out{};
      ASSERT_EQ(q.getPacket(&out, 0), 1);
      av_packet_unref(&out);
    }
    ASSERT_EQ(producer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(producer.get(), !bySignal);
  }
}

TEST(PacketQueue, WaitForPacketEndsOnAPacketOrAtOnceOnSignal) {
  PacketQueue q;
  EXPECT_FALSE(q.waitForPacket(0.05)) << "times out empty";
  auto waiter = std::async(std::launch::async, [&] { return q.waitForPacket(100); });
  // Gives the waiter time to block, so that the put has to wake it.
  std::this_thread::sleep_for(50ms);
  AVPacket* p = av_packet_alloc();
  ASSERT_EQ(av_new_packet(p, 16), 0);
  ASSERT_EQ(q.putPacket(p), 0);
  av_packet_free(&p);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  // Waiting does not remove the packet, so a second wait finds the same one.
  EXPECT_TRUE(q.waitForPacket(100)) << "one is there already";

  auto quitter = std::async(std::launch::async, [&] {
    PacketQueue empty;
    auto w = std::async(std::launch::async, [&] { return empty.waitForPacket(100); });
    std::this_thread::sleep_for(50ms);
    empty.signal();
    // Collecting the result here ends the inner wait before the local queue is destroyed. The
    // outer task lets the test put a 5 s bound on the whole exchange.
    return w.get();
  });
  ASSERT_EQ(quitter.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(quitter.get());
}
