// Where the audible part of freshly decoded PCM begins.
#include <gtest/gtest.h>

#include <vector>

#include "player/LeadingSilence.h"

using velmora::firstSoundingFrame;

TEST(LeadingSilence, FirstSoundingFrameCountsWholeFramesOfEveryChannel) {
  struct Case {
    const char* name;
    std::vector<int16_t> samples;
    int channels;
    size_t expected;
  };
  const std::vector<Case> cases = {
      {"nothing decoded", {}, 2, 0},
      {"sound from the start", {12, -3, 0, 0}, 2, 0},
      {"all zero", {0, 0, 0, 0, 0, 0}, 2, 3},
      {"right channel alone starts the frame", {0, 0, 0, 0, 0, 1}, 2, 2},
      {"left channel alone starts the frame", {0, 0, -1, 0, 5, 5}, 2, 1},
      {"mono", {0, 0, 0, 7}, 1, 3},
      {"six channels, last one", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -32768}, 6, 1},
  };
  for (const Case& c : cases) {
    // The vector holds samples of all channels interleaved, so dividing by the channel count gives
    // frames: 12 samples of six channels are 2 frames, and the lone -32768 at the end lies in
    // frame 1. All-zero input answers the frame count itself, here 3, and empty input 0.
    const size_t frames = c.samples.size() / size_t(c.channels);
    EXPECT_EQ(firstSoundingFrame(c.samples.data(), frames, c.channels), c.expected) << c.name;
  }
}
