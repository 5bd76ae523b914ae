#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace velmora {

class RunLoop;

// The PCM format an output queue plays: signed 16-bit, native byte order,
// interleaved. Laid out like the audio description the player fills in.
struct AudioStreamDescription {
  double sampleRate = 0;
  uint32_t formatId = 0;
  uint32_t formatFlags = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t framesPerPacket = 0;
  uint32_t bytesPerFrame = 0;
  uint32_t channelsPerFrame = 0;
  uint32_t bitsPerChannel = 0;
  uint32_t reserved = 0;
};
inline constexpr uint32_t kAudioFormatLinearPCM = 0x6c70636d;  // 'lpcm'
inline constexpr uint32_t kLinearPCMFormatFlagIsSignedInteger = 4;

struct AudioQueueBuffer {
  void* audioData = nullptr;
  uint32_t audioDataBytesCapacity = 0;
  uint32_t audioDataByteSize = 0;
};

// A small output queue over PulseAudio: the player fills buffers, enqueues
// them, and gets each back through its callback once the sound server has
// taken its bytes. The server keeps about kServerLatencyMs of audio, so a
// few one-frame buffers in circulation never make playback stutter.
//
// Contract:
// - create(), start(), stop(), freeBuffer() and dispose() are for one thread
//   at a time; the player serialises them under its own lock.
// - allocateBuffer() and enqueueBuffer() are called by the same party, on the
//   thread that owns the run loop or under the same lock.
// - setVolume() may be called from any thread at any time.
// - The callback runs on the run loop given to create(), never on
//   PulseAudio's thread, and never after dispose() (or destruction) began.
class AudioQueue {
 public:
  using Callback = std::function<void(AudioQueueBuffer*)>;
  static constexpr int kServerLatencyMs = 300;
  // The server asks for audio once this much of it has played.
  static constexpr int kRefillMs = 100;

  // Connects to the sound server and creates a corked playback stream.
  // Null with *error set when the format is unusable or there is no server.
  static std::unique_ptr<AudioQueue> create(const AudioStreamDescription& format, Callback callback,
                                            std::shared_ptr<RunLoop> runLoop,
                                            QString* error = nullptr);
  ~AudioQueue();  // dispose()

  AudioQueue(const AudioQueue&) = delete;
  AudioQueue& operator=(const AudioQueue&) = delete;

  // Linear gain, 0.0 to 1.0.
  bool setVolume(float volume);
  AudioQueueBuffer* allocateBuffer(uint32_t capacity);
  // Hands the buffer's audioDataByteSize bytes to the server; false once stopped.
  bool enqueueBuffer(AudioQueueBuffer* buffer);
  bool start();
  // Stops at once, dropping audio not yet played; no callbacks follow.
  void stop();
  void freeBuffer(AudioQueueBuffer* buffer);
  // Stops and releases everything at once. Idempotent.
  void dispose();

  struct Core;

 private:
  explicit AudioQueue(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;  // immutable after construction
};

}  // namespace velmora
