#pragma once

#include <atomic>
#include <cstdint>

#include "platform/AudioQueue.h"
#include "player/PacketQueue.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVCodec;
struct AVFrame;
struct SwrContext;

namespace velmora {

// A player's decoder and resampler: turns the queued packets into the PCM
// the output plays, in the one format the output was made for, without a
// joined stream's lead-in silence.
//
// Threads: open() on the player's start thread before the reader and the
// output start; after that decodeInto() runs only where the output fills
// its buffers (the start thread, under the output's lifecycle lock), and
// that is what keeps its state to one thread at a time: the decoder holds
// no lock of its own. The packet queue it takes from has its own.
class StreamDecoder {
 public:
  // `state` is the player's; the decoder only reads it.
  StreamDecoder(PacketQueue& packets, const std::atomic<int32_t>& state);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Opens the decoder for an audio stream and settles the format the
  // output plays; false when the stream cannot be decoded.
  bool open(const AVCodecParameters* params);
  // The PCM decodeInto() writes; set by open().
  const AudioStreamDescription& format() const { return streamDesc_; }

  // Decodes until one step yields samples: their byte count; 0 when no
  // packet is there yet (the buffer waits); -1 to keep the buffer out of
  // circulation.
  int decodeInto(AudioQueueBuffer* buffer);

 private:
  int convertFrame(AudioQueueBuffer* buffer);
  int dropLeadingSilence(AudioQueueBuffer* buffer, int bytes);

  PacketQueue& packets_;
  const std::atomic<int32_t>& state_;

  // Written by open(); read-only after.
  AVCodecContext* codecContext_ = nullptr;
  const AVCodec* codec_ = nullptr;
  AudioStreamDescription streamDesc_{};

  // Decode position: buffer fills only.
  AVFrame* frame_ = nullptr;
  SwrContext* resampler_ = nullptr;
  int resamplerFormat_ = -1;
  int resamplerRate_ = 0;
  uint64_t resamplerLayoutHash_ = 0;
  bool packetPending_ = false;  // the decoder may still hold frames of the last packet
  // Until the first sounding frame: the decoder's lead-in zeros are dropped,
  // for at most half a second, so a station that is silent still starts.
  bool droppingLeadingSilence_ = true;
  int64_t droppedSilentFrames_ = 0;
};

}  // namespace velmora
