/*
 * Checks analyzeAudio against synthesized signals whose pitch, level and silences are known in
 * advance. stereo() turns a list of tone and silence pieces into interleaved samples, and each
 * table row pairs such a signal with the figures its report must show. The second test covers
 * input without sound: zero samples and no samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "AudioAnalysis.h"

using namespace velmora::test;

namespace {

constexpr int kRate = 44100;

struct Piece {
  double hz;  // 0: silence
  double ms;
};

std::vector<int16_t> stereo(std::initializer_list<Piece> pieces, double amplitude = 0.25) {
  std::vector<int16_t> out;
  double phase = 0;
  for (const Piece& p : pieces) {
    const auto frames = static_cast<size_t>(p.ms * kRate / 1000.0);
    for (size_t i = 0; i < frames; ++i) {
      const double v = p.hz > 0 ? amplitude * std::sin(phase) : 0.0;
      // The phase runs on across pieces, so a tone resumes where the last one stopped instead of
      // jumping.
      phase += 2 * std::numbers::pi * p.hz / kRate;
      const auto s = static_cast<int16_t>(std::lround(v * 32767));
      out.push_back(s);
      out.push_back(s);
    }
  }
  return out;
}

}  // namespace

TEST(AudioAnalysis, FindsFrequencyLevelAndGaps) {
  const struct {
    const char* name;
    std::vector<int16_t> audio;
    double hz;
    double firstSoundMs;
    double longestGapMs;
  } cases[] = {
      {"steady 440", stereo({{440, 2000}}), 440, 0, 0},
      {"steady 1000", stereo({{1000, 1000}}), 1000, 0, 0},
      {"late start", stereo({{0, 500}, {440, 1500}}), 440, 500, 0},
      {"one 60 ms drop-out", stereo({{440, 1000}, {0, 60}, {440, 1000}}), 440, 0, 60},
      {"trailing silence is no gap", stereo({{440, 1000}, {0, 500}}), 440, 0, 0},
  };
  for (const auto& c : cases) {
    const AudioReport r = analyzeAudio(c.audio, 2, kRate);
    EXPECT_NEAR(r.dominantHz, c.hz, c.hz * 0.005) << c.name;
    EXPECT_NEAR(r.firstSoundMs, c.firstSoundMs, 3) << c.name;
    // Gaps are counted in whole windows of 88 frames. The 60 ms drop-out fully covers 29 of them,
    // so it is measured as 57.9 ms.
    EXPECT_NEAR(r.longestGapMs(), c.longestGapMs, 4.5) << c.name;
    // A sine of amplitude 0.25 has an RMS of 0.25/sqrt(2): about -15 dBFS.
    EXPECT_NEAR(r.rmsDbfs, -15.05, 0.3) << c.name;
  }
}

TEST(AudioAnalysis, SilenceIsReportedAsSuch) {
  const AudioReport r = analyzeAudio(stereo({{0, 1000}}), 2, kRate);
  EXPECT_EQ(r.firstSoundMs, -1);
  EXPECT_LE(r.rmsDbfs, -199);
  EXPECT_NEAR(r.durationMs, 1000, 1);
  EXPECT_TRUE(analyzeAudio({}, 2, kRate).gaps.empty());
}
