#pragma once

#include <cstdint>
#include <vector>

namespace velmora::test {

struct Gap {
  double startMs;
  double lengthMs;
};

// What a recording sounds like, measured the way a listener would notice.
struct AudioReport {
  double durationMs = 0;
  double firstSoundMs = -1;  // -1: nothing but silence
  double dominantHz = 0;     // strongest frequency of the sounding part
  double rmsDbfs = -200;     // level of the sounding part
  double peakDbfs = -200;
  // Silences between the first and the last sound, longest first.
  std::vector<Gap> gaps;
  double longestGapMs() const { return gaps.empty() ? 0 : gaps.front().lengthMs; }
};

// `interleaved` 16-bit samples; a 2 ms window whose peak stays under
// `silenceDbfs` is silent, and runs of such windows of at least
// `minGapMs` count as gaps.
AudioReport analyzeAudio(const std::vector<int16_t>& interleaved, int channels, int rate,
                         double silenceDbfs = -60.0, double minGapMs = 4.0);

// The strongest frequency of each `windowMs` of the recording, in order; 0
// for a window quieter than `silenceDbfs`.
std::vector<double> pitchTrack(const std::vector<int16_t>& interleaved, int channels, int rate,
                               double windowMs = 100, double silenceDbfs = -45.0);

// For a programme whose pitch only ever rises by `hzPerSecond`: the longest
// stretch heard twice, in seconds (how far the pitch fell back), ignoring a
// window or two of noise where a stream joins.
double longestRepeatSeconds(const std::vector<double>& track, double hzPerSecond);

}  // namespace velmora::test
