// Many players started and stopped at random moments, overlapping the way
// a listener switching stations makes them overlap. Built with
// ThreadSanitizer in its own run.
#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include "PulseServer.h"
#include "TestServices.h"
#include "player/Streamer.h"

using namespace velmora;
using namespace velmora::test;

TEST(PlayerStorm, TwoHundredRandomStartStopCyclesLeaveNothingBehind) {
  PulseServer pulse;
  const TestStreams* streams = streamsAndPulse(pulse);
  ASSERT_NE(streams, nullptr);

  const QStringList urls = {streams->stream(QStringLiteral("sine.mp3")),
                            streams->stream(QStringLiteral("sine.aac")),
                            streams->stream(QStringLiteral("sine.ogg")),
                            streams->stream(QStringLiteral("sine.opus")),
                            streams->hlsUrl(),
                            QStringLiteral("http://127.0.0.1:1/refused.mp3")};
  {
    // Warm-up: libraries and sanitizers start helper threads of their own on
    // first use; those stay and are not ours.
    auto warm = Streamer::create(QUrl(urls.last()), 0.5f);
    warm->start();
    for (int i = 0; i < 500 && (warm->state() != Streamer::kFailed || warm->threadsRunning()); ++i)
      QThread::msleep(10);
  }
  QThread::msleep(200);
  const int baseline = threadCount();
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> pick(0, int(urls.size()) - 1);
  std::uniform_int_distribution<int> delayMs(0, 400);

  std::vector<std::weak_ptr<Streamer>> dropped;
  // Shared with the observers: a player's threads may report after the test
  // stopped looking at them.
  auto played = std::make_shared<std::atomic<int>>(0);
  for (int cycle = 0; cycle < 200; ++cycle) {
    auto player = Streamer::create(QUrl(urls[pick(random)]), 0.5f);
    player->addStateObserver([played](int32_t s, bool) {
      if (s == Streamer::kPlaying) ++*played;
    });
    player->start();
    QThread::msleep(delayMs(random));
    if (cycle % 3 == 0) player->setVolume(0.8f);
    player->stop();
    // Volume changes while the stream dies: its output is being torn down.
    for (int v = 0; v < 4; ++v) {
      player->setVolume(0.2f * float(v));
      QThread::usleep(500);
    }
    dropped.push_back(player);
  }
  // Every player's threads end on their own, and with them the players.
  for (int i = 0; i < 500; ++i) {
    bool anyAlive = false;
    for (const auto& weak : dropped) anyAlive |= !weak.expired();
    if (!anyAlive && threadCount() <= baseline) break;
    QThread::msleep(20);
  }
  for (size_t i = 0; i < dropped.size(); ++i)
    EXPECT_TRUE(dropped[i].expired()) << "player " << i << " still alive";
  EXPECT_LE(threadCount(), baseline);
  EXPECT_GT(played->load(), 0) << "no player ever got to play";
}
