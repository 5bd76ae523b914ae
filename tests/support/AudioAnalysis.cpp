/*
 * Measures 16-bit PCM: when sound begins, where it breaks off, how loud it is and which pitch
 * dominates. analyzeAudio marks short windows as loud or silent, then takes level and pitch from
 * the span between the first and last loud window, so silence at either end does not dilute them.
 * pitchTrack runs the same pitch search on one window after another, and longestRepeatSeconds
 * looks through such a track for pitch that fell back.
 */
#include "AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace velmora::test {
namespace {

// Half of full scale, 16384, gives about -6 dB. Zero has no logarithm and maps to -200, the level
// an AudioReport starts with.
double toDbfs(double amplitude) {
  return amplitude <= 0 ? -200.0 : 20.0 * std::log10(amplitude / 32768.0);
}

// Transforms in place and works only for a power-of-two size, which dominantFrequency ensures.
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Puts the input in bit-reversed order: for n = 8, index 1 trades places with 4 and 3 with 6.
  // The i < j test keeps a pair from being swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass joins neighbouring transforms of len / 2 into one of len, so the passes must run
  // from short to long.
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * std::numbers::pi / double(len);
    const std::complex<double> wl(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k];
        const auto v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Strongest frequency of `mono`, refined between bins by a parabola through
// the log magnitudes (well under 1 Hz at 44.1 kHz with 2^15 samples).
double dominantFrequency(const std::vector<double>& mono, int rate) {
  // Takes the largest power of two that fits, up to 65536: 44100 samples give 32768, 4410 give
  // 4096. Under 1024 the result is 0, the same as for a silent window.
  size_t n = 1;
  while (n * 2 <= mono.size() && n < (1u << 16)) n *= 2;
  if (n < 1024) return 0;
  const size_t offset = (mono.size() - n) / 2;
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    // The Hann window fades both ends to zero, so a tone that does not fit the block in whole
    // periods spreads into fewer bins.
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
    a[i] = mono[offset + i] * hann;
  }
  fft(a);
  // Bin 0 is the constant offset, not a tone, and for real input the upper half mirrors the lower.
  size_t best = 1;
  for (size_t k = 1; k < n / 2; ++k)
    if (std::abs(a[k]) > std::abs(a[best])) best = k;
  double shift = 0;
  if (best > 1 && best + 1 < n / 2) {
    const double l = std::log(std::abs(a[best - 1]) + 1e-12);
    const double c = std::log(std::abs(a[best]) + 1e-12);
    const double r = std::log(std::abs(a[best + 1]) + 1e-12);
    const double denom = l - 2 * c + r;
    // The shift leans towards the stronger neighbour: l = 1, c = 3, r = 2 gives 0.5 * -1 / -3,
    // about 0.17 of a bin upwards.
    if (denom != 0) shift = 0.5 * (l - r) / denom;
  }
  return (double(best) + shift) * rate / double(n);
}

}  // namespace

AudioReport analyzeAudio(const std::vector<int16_t>& interleaved, int channels, int rate,
                         double silenceDbfs, double minGapMs) {
  AudioReport report;
  if (channels <= 0 || rate <= 0) return report;
  const size_t frames = interleaved.size() / size_t(channels);
  report.durationMs = 1000.0 * double(frames) / rate;

  // At 44100 Hz this is 88 frames, or 1.995 ms, which is why times below use msPerWindow rather
  // than a flat 2.
  const size_t window = std::max<size_t>(1, size_t(rate) / 500);  // 2 ms
  const double threshold = 32768.0 * std::pow(10.0, silenceDbfs / 20.0);
  std::vector<bool> loud;
  for (size_t start = 0; start < frames; start += window) {
    int peak = 0;
    for (size_t f = start; f < std::min(frames, start + window); ++f)
      for (int c = 0; c < channels; ++c)
        peak = std::max(peak, std::abs(int(interleaved[f * size_t(channels) + size_t(c)])));
    loud.push_back(peak > threshold);
  }
  const auto first = std::find(loud.begin(), loud.end(), true);
  // Without a loud window the report keeps its defaults, apart from durationMs.
  if (first == loud.end()) return report;
  const auto last = std::find(loud.rbegin(), loud.rend(), true).base();  // one past
  const size_t firstWin = size_t(first - loud.begin());
  const size_t endWin = size_t(last - loud.begin());
  const double msPerWindow = 1000.0 * double(window) / rate;
  report.firstSoundMs = double(firstWin) * msPerWindow;

  // endWin lies just past a loud window, so each silent run found here has sound on both sides.
  for (size_t w = firstWin; w < endWin;) {
    if (loud[w]) {
      ++w;
      continue;
    }
    const size_t gapStart = w;
    while (w < endWin && !loud[w]) ++w;
    const double len = double(w - gapStart) * msPerWindow;
    // With the default 4 ms at 44100 Hz, two silent windows are 3.99 ms and do not count; three
    // do.
    if (len >= minGapMs) report.gaps.push_back({double(gapStart) * msPerWindow, len});
  }
  std::sort(report.gaps.begin(), report.gaps.end(),
            [](const Gap& a, const Gap& b) { return a.lengthMs > b.lengthMs; });

  std::vector<double> mono;
  const size_t from = firstWin * window;
  const size_t to = std::min(frames, endWin * window);
  mono.reserve(to - from);
  double sumSquares = 0;
  int peak = 0;
  for (size_t f = from; f < to; ++f) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
      const int s = interleaved[f * size_t(channels) + size_t(c)];
      sum += s;
      // Level uses the separate channels and pitch their average, so channels in opposite phase
      // cancel in `mono` but still count as loud.
      sumSquares += double(s) * s;
      peak = std::max(peak, std::abs(s));
    }
    mono.push_back(sum / channels);
  }
  const double count = double(to - from) * channels;
  report.rmsDbfs = toDbfs(std::sqrt(sumSquares / std::max(1.0, count)));
  report.peakDbfs = toDbfs(peak);
  report.dominantHz = dominantFrequency(mono, rate);
  return report;
}

std::vector<double> pitchTrack(const std::vector<int16_t>& interleaved, int channels, int rate,
                               double windowMs, double silenceDbfs) {
  std::vector<double> track;
  if (channels <= 0 || rate <= 0) return track;
  const size_t frames = interleaved.size() / size_t(channels);
  const size_t window = size_t(rate * windowMs / 1000);
  const double threshold = 32768.0 * std::pow(10.0, silenceDbfs / 20.0);
  // A remainder shorter than a window is dropped, so entry i always starts at i * window frames.
  for (size_t start = 0; start + window <= frames; start += window) {
    std::vector<double> mono(window);
    double peak = 0;
    for (size_t f = 0; f < window; ++f) {
      double sum = 0;
      for (int c = 0; c < channels; ++c)
        sum += interleaved[(start + f) * size_t(channels) + size_t(c)];
      mono[f] = sum / channels;
      peak = std::max(peak, std::abs(mono[f]));
    }
    track.push_back(peak < threshold ? 0.0 : dominantFrequency(mono, rate));
  }
  return track;
}

double longestRepeatSeconds(const std::vector<double>& track, double hzPerSecond) {
  double highest = 0, longest = 0;
  for (size_t i = 0; i + 2 < track.size(); ++i) {
    if (track[i] <= 0) continue;
    // A fall that lasts three windows is audio heard again, not a glitch.
    const double fall = highest - std::max({track[i], track[i + 1], track[i + 2]});
    // With `highest` at 500 and windows of 440, 441 and 442 the fall is 58 Hz; at 10 Hz per second
    // that is 5.8 s heard again.
    if (track[i + 1] > 0 && track[i + 2] > 0 && fall > 0)
      longest = std::max(longest, fall / hzPerSecond);
    // Taking the lowest of three keeps a lone spike out: 400, 900, 401 raises `highest` to 400 at
    // most.
    highest = std::max(highest, std::min({track[i], track[i + 1], track[i + 2]}));
  }
  return longest;
}

}  // namespace velmora::test
