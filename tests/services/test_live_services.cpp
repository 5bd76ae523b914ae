// The real services every playback test builds on: a private PulseAudio with
// a null sink we record, and the shared Icecast streams.
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "AudioAnalysis.h"
#include "ChildProcess.h"
#include "PulseServer.h"
#include "TestServices.h"

using namespace velmora::test;

namespace {

// Plays raw 16-bit stereo PCM into the sink with pacat, which drains before it exits.
void playRaw(const PulseServer& pulse, const QString& raw, double seconds) {
  // A failed ASSERT leaves just this helper; the calling test carries on with its own checks.
  ChildProcess pacat;
  ChildProcess::Options o;
  // Nothing in the arguments names a server: this environment alone ties pacat to `pulse`.
  o.env = pulse.clientEnv();
  ASSERT_TRUE(pacat.start(QStringLiteral("pacat"),
                          {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                           QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"), raw},
                          o))
      << qPrintable(pacat.error());
  // pacat plays in real time, so the limit is the playing time plus 15 s: 17000 ms for 2 s of
  // audio. A timeout becomes -1 and fails like a bad exit status.
  ASSERT_EQ(pacat.wait(int(seconds * 1000) + 15000).value_or(-1), 0);
}

void playTone(const PulseServer& pulse, double hz, double seconds, const QString& dir) {
  const QString raw = dir + QStringLiteral("/tone.raw");
  QFile f(raw);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // playRaw announces 44100 Hz to pacat, so kRate has to be the same or the tone would come out at
  // another pitch.
  const int frames = int(seconds * PulseServer::kRate);
  QByteArray bytes;
  bytes.reserve(frames * 4);
  for (int i = 0; i < frames; ++i) {
    const auto s =
        static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * hz * i / PulseServer::kRate));
    // The same sample goes to left and right, which makes the 4 bytes per frame reserved above.
    bytes.append(reinterpret_cast<const char*>(&s), 2).append(reinterpret_cast<const char*>(&s), 2);
  }
  f.write(bytes);
  // Closing flushes the buffered samples, so pacat finds the complete file.
  f.close();
  playRaw(pulse, raw, seconds);
}

}  // namespace

TEST(LiveServices, ATonePlayedIntoTheNullSinkIsRecordedFaithfully) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.start()) << qPrintable(pulse.error());
  Recorder recorder;
  // Recording starts before the tone plays, or its beginning would be missing.
  ASSERT_TRUE(recorder.start(pulse)) << qPrintable(recorder.error());
  QTemporaryDir dir;
  playTone(pulse, 440, 2.0, dir.path());
  // pacat is done by now, but the recorder may lag behind the sink; the pause lets the tail of the
  // tone arrive.
  QThread::msleep(200);
  const AudioReport r = analyzeAudio(recorder.stop(), PulseServer::kChannels, PulseServer::kRate);
  EXPECT_NEAR(r.dominantHz, 440, 440 * 0.02);
  // 8000/32768 amplitude: about -15.3 dBFS RMS.
  EXPECT_NEAR(r.rmsDbfs, -15.3, 1.0);
  // Gaps are sorted longest first, so front() is the one that broke the limit.
  EXPECT_LE(r.longestGapMs(), 50) << "gap at " << (r.gaps.empty() ? 0 : r.gaps.front().startMs)
                                  << " ms";
}

TEST(LiveServices, TwoServersKeepTheirAudioApart) {
  PulseServer a;
  PulseServer b;
  ASSERT_TRUE(a.start()) << qPrintable(a.error());
  ASSERT_TRUE(b.start()) << qPrintable(b.error());
  Recorder recordB;
  ASSERT_TRUE(recordB.start(b)) << qPrintable(recordB.error());
  QTemporaryDir dir;
  // The tone goes to a while only b is recorded. firstSoundMs stays -1 just when no 2 ms window of
  // b rises above -60 dBFS.
  playTone(a, 440, 0.5, dir.path());
  const AudioReport r = analyzeAudio(recordB.stop(), PulseServer::kChannels, PulseServer::kRate);
  EXPECT_EQ(r.firstSoundMs, -1) << "server b heard server a";
}

TEST(LiveServices, EachIcecastStreamPlaysItsToneThroughPulseAudio) {
  QString why;
  const TestStreams* streams = TestStreams::get(&why);
  ASSERT_NE(streams, nullptr) << qPrintable(why);
  PulseServer pulse;
  ASSERT_TRUE(pulse.start()) << qPrintable(pulse.error());

  const QStringList urls = {streams->stream(QStringLiteral("sine.mp3")),
                            streams->stream(QStringLiteral("sine.aac")),
                            streams->stream(QStringLiteral("sine.ogg")),
                            streams->stream(QStringLiteral("sine.opus")),
                            streams->stream(QStringLiteral("sine.flac.ogg")),
                            streams->hlsUrl()};
  for (const QString& url : urls) {
    // Each stream gets a new recorder, so the tone of the previous one cannot satisfy the checks.
    Recorder recorder;
    ASSERT_TRUE(recorder.start(pulse)) << qPrintable(recorder.error());
    // Decode two seconds of the live stream, then play them into the sink.
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("stream.raw"));
    ChildProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-i"), url, QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-f"),
         QStringLiteral("s16le"), QStringLiteral("-ar"), QStringLiteral("44100"),
         QStringLiteral("-ac"), QStringLiteral("2"), raw}));
    // A live stream has no end of its own; `-t 2` lets ffmpeg finish, and the 30 s also cover
    // connecting.
    ASSERT_EQ(ffmpeg.wait(30000).value_or(-1), 0) << qPrintable(url);
    playRaw(pulse, raw, 2.0);
    QThread::msleep(300);
    const AudioReport r = analyzeAudio(recorder.stop(), PulseServer::kChannels, PulseServer::kRate);
    EXPECT_NEAR(r.dominantHz, 440, 440 * 0.02) << qPrintable(url);
    // This only rules out near silence: -40 dBFS is 1% of full scale, an RMS of about 328. The
    // pitch check identifies the tone.
    EXPECT_GT(r.rmsDbfs, -40) << qPrintable(url);
  }
}
