#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
}

namespace velmora {

// Compressed packets from a player's reader thread to its audio callback.
// One producer (putPacket), one consumer (getPacket), one stopper (signal).
class PacketQueue {
 public:
  PacketQueue() = default;
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;
  // Releases the payload of every packet still queued.
  ~PacketQueue();

  // Takes the packet over (the caller's packet is left blank): 0 when
  // queued, -1 when its payload could not be made its own or no node could
  // be allocated; nothing changes then. Works after signal() too.
  // `durationUs`: how much audio it holds, as far as the producer knows.
  int putPacket(AVPacket* packet, int64_t durationUs = 0);

  // 1: the oldest packet moved into *packet (the caller releases it);
  // 0: empty and `block` is 0 (*packet untouched); -1: told to quit, even
  // when packets remain.
  int getPacket(AVPacket* packet, int block);

  // Sets quit and wakes the waiting consumer and producer; every later get
  // returns -1.
  void signal();

  // Producer side: blocks while at least `threshold` payload bytes, and at
  // least `aheadUs` of audio, are queued. False once the queue is told to quit.
  bool waitForRoom(int threshold, int64_t aheadUs = 0);
  // Consumer side: blocks for up to `seconds` until a packet is queued or
  // the queue is told to quit; true when a packet is there.
  bool waitForPacket(double seconds);

  // Payload bytes queued; readable without the lock as a back-pressure hint.
  int size() const { return size_.load(std::memory_order_relaxed); }
  // Audio queued, by the durations the producer gave; readable without the lock.
  int64_t queuedUs() const { return queuedUs_.load(std::memory_order_relaxed); }
  int packetCount() const;

 private:
  struct Node {
    AVPacket packet;
    int64_t us;
    Node* next;
  };

  mutable std::mutex mutex_;
  std::condition_variable cond_;      // a packet arrived, or quit
  std::condition_variable room_;      // a packet left, or quit
  Node* first_ = nullptr;             // guarded by mutex_
  Node* last_ = nullptr;              // guarded by mutex_
  int count_ = 0;                     // guarded by mutex_
  std::atomic<int> size_{0};          // written under mutex_
  std::atomic<int64_t> queuedUs_{0};  // written under mutex_
  std::atomic<bool> quit_{false};
};

}  // namespace velmora
