// A station that drops comes back by itself: the stream controller against
// a live loopback station that ends, stalls, closes or resets its
// connections, a real velmora-directory and a recorded PulseAudio sink; and
// a real Icecast restarted under a playing station.
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include "AudioAnalysis.h"
#include "Catalogue.h"
#include "Database.h"
#include "DirectoryServer.h"
#include "FakeLogind.h"
#include "LiveStationTest.h"
#include "LiveStreamServer.h"
#include "PulseServer.h"
#include "TestServices.h"
#include "Wait.h"
#include "directory/DataStore.h"
#include "directory/VelmoraAPIClient.h"
#include "platform/Preferences.h"
#include "platform/SleepWatcher.h"
#include "player/StreamController.h"
#include "player/Streamer.h"

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono;

namespace {

using End = LiveStreamServer::End;

// The delegate's events with the moment each came.
struct Events : StreamControllerDelegate {
  struct Event {
    QString what;
    steady_clock::time_point at;
  };
  std::vector<Event> seen;
  void add(const char* what) { seen.push_back({QLatin1String(what), steady_clock::now()}); }
  void streamWillStartConnecting() override { add("connecting"); }
  void streamWillStartBuffering() override { add("buffering"); }
  void streamDidStart() override { add("started"); }
  void streamDidStop() override { add("stopped"); }
  void streamDidFail() override { add("failed"); }
  int count(const char* what) const {
    return int(std::count_if(seen.begin(), seen.end(),
                             [&](const Event& e) { return e.what == QLatin1String(what); }));
  }
  QString all() const {
    QStringList l;
    for (const Event& e : seen)
      l << QStringLiteral("%1@%2").arg(
          e.what, QString::number(duration<double>(e.at - seen.front().at).count(), 'f', 2));
    return l.join(QLatin1Char(' '));
  }
};

const QByteArray& programme() { return sweepProgramme(); }

class Reconnect : public LiveStationTest {
 protected:
  Events events;

  // A directory whose one station, "live", plays `address`; the delegate
  // records the controller's events.
  void startDirectory(const QString& address) {
    LiveStationTest::startDirectory(address);
    if (controller) controller->setDelegate(&events);
  }

  void startStation(LiveStreamServer::Options o) {
    o.programme = programme();
    station = std::make_unique<LiveStreamServer>(std::move(o));
    startDirectory(station->url());
  }

  bool waitForEvent(const char* what, int count = 1, int ms = 30000) {
    return waitFor([&] { return events.count(what) >= count; }, ms);
  }
};

struct Burst {
  const char* name;
  int bytes;
};
void PrintTo(const Burst& b, std::ostream* os) { *os << b.name; }

class EachBurst : public Reconnect, public testing::WithParamInterface<Burst> {};

TEST_P(EachBurst, ADroppedStationComesBackAndNothingHeardPlaysTwice) {
  LiveStreamServer::Options o;
  // The first connection's burst is short, so little is queued when the
  // drop comes, however long the test took to get here. The reconnect,
  // about 3 s after the drop, starts with a burst of seconds the listener
  // has heard, or one reaching back past all the first connection got.
  o.burstBytes = GetParam().bytes;
  o.firstBurstBytes = 16 * 1024;
  // On air long before the listener comes, as a real station is: a burst
  // finds older audio than the listener got, whenever the test gets there.
  o.onAirSeconds = 20;
  o.plan = {{6, End::Close, 1.5}};
  startStation(o);
  Recorder recorder;
  ASSERT_TRUE(recorder.start(pulse)) << qPrintable(recorder.error());
  play();
  ASSERT_TRUE(waitForEvent("started")) << qPrintable(events.all());
  // Back through the same player, which replaced its connection (the
  // second of its first connection's lead that plays may cover the drop,
  // or not), or through a new one.
  const auto firstPlayer = controller->streamer();
  ASSERT_TRUE(waitFor(
      [&] {
        const auto p = std::dynamic_pointer_cast<Streamer>(controller->streamer());
        return events.count("started") >= 2 ||
               (p && p->resumedInPlace() >= 1 && p->state() == Player::kPlaying);
      },
      40000))
      << "never came back: " << qPrintable(events.all());
  EXPECT_EQ(events.count("failed"), 0) << qPrintable(events.all());
  auto player = std::dynamic_pointer_cast<Streamer>(controller->streamer());
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player != firstPlayer || player->resumedInPlace() == 1);
  EXPECT_GT(player->skippedBytes(), 16000) << "the burst repeated what was heard";
  QTest::qWait(4000);
  const std::vector<int16_t> heard = recorder.stop();
  const std::vector<double> track =
      pitchTrack(heard, PulseServer::kChannels, PulseServer::kRate, 100);
  EXPECT_LT(longestRepeatSeconds(track, 20), 0.5) << "a stretch was heard twice or out of order";
  // And it plays again: the last second sounds, higher than when it dropped.
  const AudioReport end = analyzeAudio(
      std::vector<int16_t>(heard.end() - PulseServer::kRate * PulseServer::kChannels, heard.end()),
      PulseServer::kChannels, PulseServer::kRate);
  EXPECT_GT(end.rmsDbfs, -40);
}

// The first connection gets 7 s (1 s of burst, 6 live): a 6 s burst ends
// inside it, a 15 s one begins before it.
INSTANTIATE_TEST_SUITE_P(Reconnect, EachBurst,
                         testing::Values(Burst{"into_what_was_heard", 96 * 1024},
                                         Burst{"past_all_the_first_connection_got", 240 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Fault {
  const char* name;
  End end;
  double refuse;
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class EachFault : public Reconnect, public testing::WithParamInterface<Fault> {};

TEST_P(EachFault, IsNoticedInItsTimeAndTheStationComesBack) {
  const Fault f = GetParam();
  LiveStreamServer::Options o;
  o.burstBytes = 16 * 1024;  // a second of audio queued ahead
  o.plan = {{4, f.end, f.refuse}};
  startStation(o);
  play();
  ASSERT_TRUE(waitForEvent("started")) << qPrintable(events.all());
  ASSERT_TRUE(waitForEvent("buffering", 2, 30000)) << qPrintable(events.all());
  const auto noticed = events.seen.back().at;
  // Measured from the fault as the server made it (4 s in), not from the
  // start as this loaded process heard of it. At least a second of queued
  // audio plays first. A stall is seen after 8 s without a packet at the
  // latest; an end or a closed connection once that audio has played.
  const double after = duration<double>(noticed - station->faultAt()).count();
  // (A connection that ends is replaced at once, and while the station
  // refuses, the listener hears the queued audio out.)
  const double limit = f.end == End::Stall ? 8 + 1 + 3 : 1 + 3;
  EXPECT_LT(after, limit) << f.name;
  // The lead plays out first. (A stall still has a second of it queued
  // when 1.5 s of quiet make the player reconnect, or it has none left and
  // the player's stall time decides: either is heard only when it is out.)
  EXPECT_GT(after, 0.5) << f.name << ": noticed before the audio ran out";
  EXPECT_TRUE(controller->isReconnecting());
  EXPECT_TRUE(controller->isPlaying()) << "a station coming back counts as playing";
  ASSERT_TRUE(waitForEvent("started", 2, 40000)) << f.name << ": " << qPrintable(events.all());
  EXPECT_FALSE(controller->isReconnecting());
  EXPECT_EQ(events.count("failed"), 0);
}

// The station refuses for 6 s after an end: longer than any lead a loaded
// machine lets build up before the first sound (a lead of over 3 s once
// bridged a 3 s refusal unheard, and the fault was never noticed).
INSTANTIATE_TEST_SUITE_P(Ends, EachFault,
                         testing::Values(Fault{"declared body", End::DeclaredBody, 6},
                                         Fault{"stall", End::Stall, 0},
                                         Fault{"close", End::Close, 6},
                                         Fault{"reset", End::Reset, 6}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

TEST_F(Reconnect, AStopDuringThePauseEndsTheAttemptsAtOnce) {
  LiveStreamServer::Options o;
  o.burstBytes = 8 * 1024;
  o.plan = {{2, End::Close, 60}};
  startStation(o);
  QSignalSpy rounds(controller.get(), &StreamController::reconnecting);
  play();
  ASSERT_TRUE(waitForEvent("buffering", 2)) << qPrintable(events.all());
  ASSERT_TRUE(waitFor([&] { return station->refused() >= 1; }, 10000)) << "no attempt was made";
  // The player's own attempts end with its stall; then the rounds, and
  // their pauses.
  ASSERT_TRUE(waitFor([&] { return rounds.count() >= 1 && !controller->streamer(); }, 30000))
      << qPrintable(events.all());
  controller->stop();
  EXPECT_EQ(events.seen.back().what, QStringLiteral("stopped"));
  EXPECT_FALSE(controller->isPlaying());
  EXPECT_FALSE(controller->isReconnecting());
  const int attempts = station->refused();
  QTest::qWait(5000);
  EXPECT_EQ(station->refused(), attempts) << "attempts went on after the stop";
  EXPECT_EQ(events.count("failed"), 0);
}

TEST_F(Reconnect, AStopWhileThePlayerReplacesItsConnectionEndsItsAttempts) {
  LiveStreamServer::Options o;
  o.burstBytes = 8 * 1024;
  o.plan = {{2, End::Close, 60}};
  startStation(o);
  play();
  ASSERT_TRUE(waitForEvent("buffering", 2)) << qPrintable(events.all());
  ASSERT_TRUE(waitFor([&] { return station->refused() >= 2; }, 10000)) << "no attempt was made";
  EXPECT_TRUE(controller->isReconnecting()) << "silence while it tries, and nothing says so";
  const auto player = controller->streamer();
  controller->stop();
  ASSERT_TRUE(waitForEvent("stopped")) << qPrintable(events.all());
  EXPECT_FALSE(controller->isPlaying());
  EXPECT_FALSE(controller->isReconnecting());
  ASSERT_TRUE(waitFor([&] { return !player->threadsRunning(); }, 5000));
  const int attempts = station->refused();
  QTest::qWait(2000);
  EXPECT_EQ(station->refused(), attempts) << "attempts went on after the stop";
  EXPECT_EQ(events.count("failed"), 0);
}

// Icecast's usual burst (64 KiB, about 4 s at 128 kbit/s) stays queued
// ahead while the station plays. A drop shorter than that is not heard:
// the connection is replaced while the queued audio plays, and joined on
// where the new burst repeats it. A longer one is heard for what it
// outlasts that audio, and the moment the next attempt takes; unless the
// listener chose a longer margin, which the station waits for at the start.
struct Drop {
  const char* name;
  double seconds;
  double keepAhead = 0;
};
void PrintTo(const Drop& d, std::ostream* os) { *os << d.name; }

class EachDrop : public Reconnect, public testing::WithParamInterface<Drop> {};

TEST_P(EachDrop, IsHeardOnlyForWhatOutlastsTheAudioQueuedAhead) {
  const Drop d = GetParam();
  LiveStreamServer::Options o;
  o.burstBytes = 64 * 1024;
  o.onAirSeconds = 20;
  o.plan = {{6 + d.keepAhead, End::Reset, d.seconds}};
  startStation(o);
  controller->setKeepAheadSeconds(d.keepAhead);
  Recorder recorder;
  ASSERT_TRUE(recorder.start(pulse)) << qPrintable(recorder.error());
  play();
  ASSERT_TRUE(waitForEvent("started")) << qPrintable(events.all());
  const double start = duration<double>(events.seen.back().at - events.seen.front().at).count();
  if (d.keepAhead > 0) {
    EXPECT_GT(start, d.keepAhead - 4 - 0.5) << "it played before the margin was there";
  }
  const auto player = std::dynamic_pointer_cast<Streamer>(controller->streamer());
  ASSERT_NE(player, nullptr);
  // The lead queued just before the drop: the burst's, kept all along.
  int64_t leadUs = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        if (station->faultAt() != steady_clock::time_point{}) return true;
        leadUs = player->queuedAheadUs();
        return false;
      },
      20000));
  const double lead = double(leadUs) / 1e6;
  EXPECT_GT(lead, std::max(3.0, d.keepAhead - 1)) << "the lead drained while playing";
  ASSERT_TRUE(waitFor([&] { return station->connections() >= 2; }, 40000))
      << qPrintable(events.all());
  QTest::qWait(4000);
  const std::vector<int16_t> heard = recorder.stop();
  const AudioReport report = analyzeAudio(heard, PulseServer::kChannels, PulseServer::kRate);
  const std::vector<double> track =
      pitchTrack(heard, PulseServer::kChannels, PulseServer::kRate, 100);
  EXPECT_LT(longestRepeatSeconds(track, 20), 0.5) << "a stretch was heard twice";
  EXPECT_EQ(events.count("failed"), 0) << qPrintable(events.all());
  const double gap = report.longestGapMs() / 1000;
  if (d.seconds < lead - 1) {
    EXPECT_LT(gap, 0.06) << "the drop was heard";
    EXPECT_EQ(player->resumedInPlace(), 1);
    EXPECT_EQ(controller->streamer(), player) << "a new player: the drop was heard";
    EXPECT_EQ(events.count("buffering"), 1) << "the drop showed: " << qPrintable(events.all());
    // Within the burst, the repeat is skipped; past it (a longer margin),
    // what was sent meanwhile is lost, and the listener hears the station
    // jump on without a silence.
    if (d.seconds < 3) {
      EXPECT_GT(player->skippedBytes(), 16000) << "the burst's repeat was played";
    }
  } else {
    // The reconnect's own time: the next attempt comes within a quarter
    // second, and the join is looked for in the first 1.5 s the new
    // connection brings; or the stall (8 s without audio) hands over to the
    // controller's first round a second on.
    const double excess = d.seconds - lead;
    EXPECT_LT(gap, excess + 3.0) << "lead " << lead << " s";
    EXPECT_GT(gap, excess - 1.0) << "lead " << lead << " s: the drop was not as planned";
    EXPECT_GE(events.count("buffering"), 2) << "the silence did not show";
  }
  EXPECT_GT(
      analyzeAudio(std::vector<int16_t>(heard.end() - PulseServer::kRate * PulseServer::kChannels,
                                        heard.end()),
                   PulseServer::kChannels, PulseServer::kRate)
          .rmsDbfs,
      -40)
      << "it does not play again";
}

INSTANTIATE_TEST_SUITE_P(Reconnect, EachDrop,
                         testing::Values(Drop{"shorter_than_the_lead", 2},
                                         Drop{"longer_than_the_lead", 8},
                                         Drop{"within_a_longer_margin", 6, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reconnect, ItGivesUpAfterItsTimeAndThenFailsAsAnyFailure) {
  LiveStreamServer::Options o;
  o.burstBytes = 8 * 1024;
  o.plan = {{2, End::Close, 600}};
  startStation(o);
  controller->setReconnectForSeconds(5);  // rounds after 1 and 2 s; the next would pass 5
  QSignalSpy rounds(controller.get(), &StreamController::reconnecting);
  play();
  ASSERT_TRUE(waitForEvent("failed", 1, 30000)) << qPrintable(events.all());
  EXPECT_EQ(rounds.count(), 2);
  EXPECT_GE(station->refused(), 2) << "each round tried the station";
  EXPECT_FALSE(controller->isPlaying());
}

TEST_F(Reconnect, SwitchedOffADropFailsAtOnce) {
  LiveStreamServer::Options o;
  o.burstBytes = 8 * 1024;
  o.plan = {{2, End::Close, 0}};
  startStation(o);
  controller->setReconnectOnDrop(false);
  play();
  ASSERT_TRUE(waitForEvent("failed", 1, 20000)) << qPrintable(events.all());
  EXPECT_EQ(station->connections(), 1) << "no reconnect";
  EXPECT_EQ(events.count("started"), 1);
}

TEST_F(Reconnect, TheNetworkComingBackEndsThePause) {
  LiveStreamServer::Options o;
  o.burstBytes = 8 * 1024;
  o.plan = {{2, End::Close, 120}};  // refused until the network is back
  startStation(o);
  QSignalSpy rounds(controller.get(), &StreamController::reconnecting);
  play();
  ASSERT_TRUE(waitFor([&] { return rounds.count() >= 2 && !controller->streamer(); }, 20000))
      << qPrintable(events.all()) << " refused " << station->refused();
  ASSERT_EQ(rounds.count(), 2) << qPrintable(events.all());
  // The next round waits 4 s; a second into it the network is back.
  QTest::qWait(1000);
  ASSERT_EQ(rounds.count(), 2) << "the pause ended by itself";
  station->acceptAgain();
  controller->networkCameBack();
  EXPECT_EQ(rounds.count(), 3) << "the network coming back started no round";
  ASSERT_TRUE(waitForEvent("started", 2, 10000)) << qPrintable(events.all());
  EXPECT_EQ(rounds.count(), 3);
}

// A suspend announced by logind (a fake one, on a private bus standing in
// for the system bus): the sound stops before the machine may sleep, and
// after the wake the station comes back at once, nothing heard twice.
TEST_F(Reconnect, ASuspendStopsTheSoundFirstAndTheWakeBringsTheStationBack) {
  FakeLogind logind;
  ASSERT_TRUE(logind.start()) << qPrintable(logind.error());
  LiveStreamServer::Options o;
  o.burstBytes = 64 * 1024;
  o.onAirSeconds = 20;
  startStation(o);
  SleepWatcher sleep(QDBusConnection::systemBus());
  ASSERT_TRUE(sleep.isWatching());
  // As the application wires it.
  QObject::connect(&sleep, &SleepWatcher::aboutToSleep, controller.get(),
                   &StreamController::prepareForSleep);
  QObject::connect(&sleep, &SleepWatcher::wokeUp, controller.get(), &StreamController::wokeUp);
  ASSERT_TRUE(waitFor([&] { return sleep.holdsDelayLock() && logind.lockHeld(); }, 5000))
      << "the machine does not wait for Velmora";

  Recorder recorder;
  ASSERT_TRUE(recorder.start(pulse)) << qPrintable(recorder.error());
  play();
  ASSERT_TRUE(waitForEvent("started")) << qPrintable(events.all());
  QTest::qWait(2500);
  const auto player = controller->streamer();
  logind.prepareForSleep(true);
  ASSERT_TRUE(waitFor([&] { return !logind.lockHeld(); }, 5000)) << "the lock was kept";
  EXPECT_EQ(controller->streamer(), nullptr) << "the lock went before the sound stopped";
  EXPECT_NE(player->state(), Player::kPlaying);
  EXPECT_TRUE(controller->isReconnecting()) << "it waits for the wake as a dropped station";
  EXPECT_EQ(events.count("failed"), 0);
  const int connections = station->connections();
  QTest::qWait(2000);  // asleep: nothing is tried
  EXPECT_EQ(station->connections(), connections) << "a connection tried during the sleep";

  logind.prepareForSleep(false);
  ASSERT_TRUE(waitForEvent("started", 2, 10000))
      << "not back at the wake: " << qPrintable(events.all());
  EXPECT_TRUE(waitFor([&] { return sleep.holdsDelayLock() && logind.lockHeld(); }, 5000))
      << "no new lock after the wake";
  EXPECT_EQ(logind.locksTaken(), 2);
  QTest::qWait(3000);
  const std::vector<int16_t> heard = recorder.stop();
  const AudioReport report = analyzeAudio(heard, PulseServer::kChannels, PulseServer::kRate);
  EXPECT_GT(report.longestGapMs(), 1500) << "the sound went on into the sleep";
  const std::vector<double> track =
      pitchTrack(heard, PulseServer::kChannels, PulseServer::kRate, 100);
  EXPECT_LT(longestRepeatSeconds(track, 20), 0.5) << "a stretch was heard twice after the wake";
  EXPECT_EQ(events.count("failed"), 0);
}

// A real Icecast, stopped and started again under a playing station.
TEST_F(Reconnect, AnIcecastRestartedUnderAPlayingStationComesBack) {
  QTemporaryDir state;
  state.setAutoRemove(true);
  const QString services = QStringLiteral(VELMORA_SOURCE_DIR "/tests/services/velmora_services.py");
  QProcess start;
  start.start(QStringLiteral("python3"), {services, QStringLiteral("start-single"), state.path()});
  ASSERT_TRUE(start.waitForFinished(60000) && start.exitCode() == 0)
      << start.readAllStandardError().constData();
  auto stopServices = qScopeGuard([&] {
    QProcess::execute(QStringLiteral("python3"), {services, QStringLiteral("stop"), state.path()});
  });
  const QString url = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
  ASSERT_TRUE(url.startsWith(QLatin1String("http://"))) << qPrintable(url);
  startDirectory(url);
  Recorder recorder;
  play();
  ASSERT_TRUE(waitForEvent("started")) << qPrintable(events.all());
  QProcess restart;
  restart.start(QStringLiteral("python3"),
                {services, QStringLiteral("restart-icecast"), state.path(), QStringLiteral("3")});
  ASSERT_TRUE(waitFor([&] { return restart.state() == QProcess::NotRunning; }, 60000));
  ASSERT_EQ(restart.exitCode(), 0) << restart.readAllStandardError().constData();
  // Back through a new player, or through the same one, which replaced
  // its connection before its queued audio ran out.
  ASSERT_TRUE(waitFor(
      [&] {
        const auto player = std::dynamic_pointer_cast<Streamer>(controller->streamer());
        return events.count("started") >= 2 ||
               (player && player->resumedInPlace() >= 1 && player->state() == Player::kPlaying);
      },
      60000))
      << qPrintable(events.all());
  EXPECT_EQ(events.count("failed"), 0);
  ASSERT_TRUE(recorder.start(pulse));
  QTest::qWait(2000);
  const AudioReport r = analyzeAudio(recorder.stop(), PulseServer::kChannels, PulseServer::kRate);
  EXPECT_NEAR(r.dominantHz, 440, 10) << "the station plays again";
}

}  // namespace
