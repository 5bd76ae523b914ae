// Playback while every core is busy with other work.
#include <QThread>

#include <gtest/gtest.h>

#include "AudioAnalysis.h"
#include "ChildProcess.h"
#include "PulseServer.h"
#include "TestServices.h"
#include "player/Streamer.h"

using namespace velmora;
using namespace velmora::test;

// Plays a 440 Hz sine stream while a separate process loads the CPU, records what reaches the
// sound server and analyses it for pitch and gaps. The load starts only once the player is
// playing, so start-up is not measured.
TEST(PlayerUnderLoad, KeepsPlayingWithoutDropOutsWhileTheCpuIsSaturated) {
  PulseServer pulse;
  const TestStreams* streams = streamsAndPulse(pulse);
  ASSERT_NE(streams, nullptr);

  auto player = Streamer::create(QUrl(streams->stream(QStringLiteral("sine.mp3"))), 1.0f);
  player->start();
  // Waits at most 200 × 50 ms, or ten seconds.
  for (int i = 0; i < 200 && player->state() != Streamer::kPlaying; ++i) QThread::msleep(50);
  ASSERT_EQ(player->state(), Streamer::kPlaying);

  ChildProcess stress;
  // The 40 seconds outlast the half second of settling and the 20 seconds recorded.
  ASSERT_TRUE(stress.start(QStringLiteral("stress-ng"),
                           {QStringLiteral("--cpu"), QStringLiteral("2"),
                            QStringLiteral("--timeout"), QStringLiteral("40s")}))
      << qPrintable(stress.error());
  QThread::msleep(500);
  Recorder recorder;
  ASSERT_TRUE(recorder.start(pulse)) << qPrintable(recorder.error());
  QThread::msleep(20000);
  const AudioReport r = analyzeAudio(recorder.stop(), PulseServer::kChannels, PulseServer::kRate);
  stress.stop();
  player->stop();
  // Within 2 %, or 8.8 Hz either way.
  EXPECT_NEAR(r.dominantHz, 440, 440 * 0.02);
  EXPECT_LE(r.longestGapMs(), 20) << r.gaps.size() << " gaps, the longest at "
                                  << (r.gaps.empty() ? 0 : r.gaps.front().startMs) << " ms";
}
