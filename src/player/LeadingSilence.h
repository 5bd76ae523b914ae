#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// A decoder that joins a live stream mid-way has nothing to build its first
// frames from (an MP3's bit reservoir, an overlap window) and hands out exact
// zeros for them. Playing those only delays the station: the first frame with
// any non-zero sample is where listening starts.
//
// The index of the first frame of interleaved PCM with a non-zero sample in
// any channel, or `frames` when every sample is zero.
inline size_t firstSoundingFrame(const int16_t* samples, size_t frames, int channels) {
  const size_t count = frames * size_t(channels);
  for (size_t i = 0; i < count; ++i) {
    if (samples[i] != 0) return i / size_t(channels);
  }
  return frames;
}

}  // namespace velmora
