/*
 * A linked first-in, first-out list of packets between a producer and a consumer thread. putPacket
 * appends at last_ and wakes cond_; getPacket unlinks at first_ and wakes room_, on which
 * waitForRoom holds the producer back. The links, the count and both totals change together under
 * mutex_. signal() sets quit_, which ends either wait.
 */
#include "player/PacketQueue.h"

#include <new>

namespace velmora {

// Takes no lock, so both threads must be done with the queue before it is destroyed.
PacketQueue::~PacketQueue() {
  while (first_) {
    Node* node = first_;
    first_ = node->next;
    av_packet_unref(&node->packet);
    delete node;
    --count_;
  }
  last_ = nullptr;
}

int PacketQueue::putPacket(AVPacket* packet, int64_t durationUs) {
  // A demuxer may hand out packets that point into its own buffers.
  if (av_packet_make_refcounted(packet) < 0) return -1;
  Node* node = new (std::nothrow) Node{};
  if (!node) return -1;
  // The move blanks the caller's packet, so it comes after the allocation: a failure there leaves
  // the payload with the caller.
  av_packet_move_ref(&node->packet, packet);
  node->us = durationUs > 0 ? durationUs : 0;
  node->next = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (last_)
      last_->next = node;
    else
      first_ = node;
    last_ = node;
    ++count_;
    size_.store(size_.load(std::memory_order_relaxed) + node->packet.size,
                std::memory_order_relaxed);
    queuedUs_.store(queuedUs_.load(std::memory_order_relaxed) + node->us,
                    std::memory_order_relaxed);
  }
  cond_.notify_one();
  return 0;
}

int PacketQueue::getPacket(AVPacket* packet, int block) {
  if (quit_.load()) return -1;
  std::unique_lock lock(mutex_);
  while (!quit_.load()) {
    if (Node* node = first_) {
      first_ = node->next;
      // Without this, the next putPacket would link its node to the one deleted below.
      if (!first_) last_ = nullptr;
      --count_;
      size_.store(size_.load(std::memory_order_relaxed) - node->packet.size,
                  std::memory_order_relaxed);
      queuedUs_.store(queuedUs_.load(std::memory_order_relaxed) - node->us,
                      std::memory_order_relaxed);
      av_packet_move_ref(packet, &node->packet);
      delete node;
      lock.unlock();
      room_.notify_one();
      return 1;
    }
    if (!block) return 0;
    cond_.wait(lock);
  }
  return -1;
}

void PacketQueue::signal() {
  quit_.store(true);
  {
    // Taking the lock orders the flag before a consumer's wait.
    std::lock_guard lock(mutex_);
  }
  cond_.notify_one();
  room_.notify_all();
}

bool PacketQueue::waitForRoom(int threshold, int64_t aheadUs) {
  std::unique_lock lock(mutex_);
  // Blocks only while both limits are reached: with aheadUs 500000, a queue over `threshold` bytes
  // that holds 300000 still lets the producer go on.
  room_.wait(lock, [&] { return quit_.load() || size() < threshold || queuedUs() < aheadUs; });
  return !quit_.load();
}

bool PacketQueue::waitForPacket(double seconds) {
  std::unique_lock lock(mutex_);
  cond_.wait_for(lock, std::chrono::duration<double>(seconds),
                 [&] { return quit_.load() || first_ != nullptr; });
  return !quit_.load() && first_ != nullptr;
}

int PacketQueue::packetCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace velmora
