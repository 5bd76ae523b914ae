// The play and reconnect policy as the listener meets it, through the
// session, with scripted players behind the engine's seam: no stream, no
// sound server, every case in milliseconds (one station's playlist comes
// from a loopback server, so that it has two addresses to fail over). The
// real players, directory and streams are in the stream controller's and
// the window's own tests.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "HttpTestServer.h"
#include "QtPrinters.h"
#include "Wait.h"
#include "directory/DataStore.h"
#include "directory/Stream.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/EngineModule.h"
#include "player/Player.h"
#include "player/Session.h"
#include "player/StreamController.h"
#include "services/GoogleAnalyticsManager.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// A player whose states the test sets, on the main thread as a stop's
// own report would be decided.
class ScriptedPlayer : public Player {
 public:
  ScriptedPlayer(QUrl url, float volume) : url_(std::move(url)), volume_(volume) {}
  void start() override { started = true; }
  void stop() override {
    stopped = true;
    // The player's threads end a moment later, and say so.
    QMetaObject::invokeMethod(
        qApp, [this, keep = self.lock()] { become(kStopped, true); }, Qt::QueuedConnection);
  }
  void setVolume(float volume) override { volume_ = volume; }
  float volume() const override { return volume_; }
  QUrl url() const override { return url_; }
  int32_t state() const override { return state_; }
  bool threadsRunning() const override { return false; }
  int addStateObserver(StateObserver observer) override {
    observers_.emplace_back(++lastId_, std::move(observer));
    return lastId_;
  }
  void removeStateObserver(int id) override {
    std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
  }
  QByteArray receivedTail() const override { return tail; }
  void resumeAfter(QByteArray after) override { resumedAfter = std::move(after); }
  void setTitleObserver(TitleObserver observer) override { say = std::move(observer); }

  void become(int32_t state, bool stopFlag = false) {
    state_ = state;
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) observer(state, stopFlag);
  }

  std::weak_ptr<ScriptedPlayer> self;
  bool started = false;
  bool stopped = false;
  QByteArray tail;
  QByteArray resumedAfter;
  TitleObserver say;  // what the station announces, as its bytes

 private:
  QUrl url_;
  float volume_;
  int32_t state_ = kCreated;
  std::vector<std::pair<int, StateObserver>> observers_;
  int lastId_ = 0;
};

std::vector<std::shared_ptr<ScriptedPlayer>> g_players;

std::shared_ptr<Player> scriptedPlayer(const QUrl& url, float volume) {
  auto player = std::make_shared<ScriptedPlayer>(url, volume);
  player->self = player;
  g_players.push_back(player);
  return player;
}

// A station of the listener's own (no directory to ask) with its addresses.
StationRef station(const QString& name, const QStringList& addresses) {
  auto s = std::make_shared<StationObject>();
  s->mainText = name;
  QList<StreamRef> streams;
  for (const QString& a : addresses) {
    auto stream = std::make_shared<Stream>();
    stream->url = a;
    streams << stream;
  }
  s->streams = streams;
  return s;
}

class SessionTest : public ::testing::Test {
 public:
  void SetUp() override {
    g_players.clear();
    Player::useLinkedEngine(&scriptedPlayer);
    Preferences::shared().setValue(QLatin1String(prefkeys::kRadioVolume), 40.0);
    session.loadVolume();
    playlists.serve(QStringLiteral("/alpha.m3u"),
                    "#EXTM3U\nhttp://alpha.test/one.mp3\nhttp://alpha.test/two.mp3\n",
                    "audio/x-mpegurl");
    alpha = station(QStringLiteral("Alpha"), {playlists.url(QStringLiteral("/alpha.m3u"))});
    bravo = station(QStringLiteral("Bravo"), {QStringLiteral("http://bravo.test/one.mp3")});
    charlie = station(QStringLiteral("Charlie"), {QStringLiteral("http://charlie.test/one.mp3")});
    QObject::connect(&session, &Session::stateChanged, &session,
                     [this](Session::State s) { states << s; });
  }
  void TearDown() override {
    session.stop();
    QTest::qWait(1);
    Player::useLinkedEngine(&velmora_create_player);
  }

  // The player made for the n-th address tried, once it is there.
  ScriptedPlayer& player(size_t n) {
    EXPECT_TRUE(waitFor([&] { return g_players.size() > n; }, 2000)) << "no player " << n;
    if (g_players.size() <= n) throw std::runtime_error("no player");
    return *g_players[n];
  }

  HttpTestServer playlists;
  GoogleAnalyticsManager analytics{QUrl(), QString(), {}};
  StreamController stream{DataStore::sharedInstance()};
  Session session{stream, DataStore::sharedInstance(), Preferences::shared(), analytics};
  StationRef alpha, bravo, charlie;
  QList<Session::State> states;
};

using S = Session::State;

struct PolicyCase {
  const char* name;
  std::function<void(SessionTest&)> script;
  QList<S> states;        // every state the session went through
  QStringList addresses;  // the players made, in order
  QList<bool> failures;   // stationFailed's hadPlayed, each time
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class SessionPolicy : public SessionTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(SessionPolicy, GoesThroughTheStatesAListenerSees) {
  const PolicyCase& c = GetParam();
  QSignalSpy failed(&session, &Session::stationFailed);
  c.script(*this);
  QTest::qWait(5);  // late reports, if any, arrive
  EXPECT_EQ(states, c.states);
  QStringList made;
  for (const auto& p : g_players) made << p->url().toString();
  EXPECT_EQ(made, c.addresses);
  QList<bool> hadPlayed;
  for (const QList<QVariant>& f : failed) hadPlayed << f.at(0).toBool();
  EXPECT_EQ(hadPlayed, c.failures);
}

const QString a1 = QStringLiteral("http://alpha.test/one.mp3");
const QString a2 = QStringLiteral("http://alpha.test/two.mp3");
const QString b1 = QStringLiteral("http://bravo.test/one.mp3");

// Plays alpha until its first player sounds.
void playAlpha(SessionTest& t) {
  t.session.playStation(t.alpha);
  t.player(0).become(Player::kConnecting);
  t.player(0).become(Player::kPlaying);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionPolicy,
    ::testing::Values(
        PolicyCase{
            "PlaysTheFirstAddress", playAlpha, {S::Connecting, S::Buffering, S::Playing}, {a1}, {}},
        PolicyCase{"FailsOverToTheNextAddressThenGivesUp",
                   [](SessionTest& t) {
                     t.session.playStation(t.alpha);
                     t.player(0).become(Player::kFailed);
                     t.player(1).become(Player::kConnecting);
                     t.player(1).become(Player::kFailed);
                   },
                   {S::Connecting, S::Buffering, S::Failed},
                   {a1, a2},
                   {false}},
        PolicyCase{
            "ADropReconnectsToTheSameAddressWithoutReplaying",
            [](SessionTest& t) {
              playAlpha(t);
              t.player(0).tail = "heard";
              t.player(0).become(Player::kFailed);
              EXPECT_TRUE(t.session.isPlaying()) << "a reconnect is still a play";
              t.stream.networkCameBack();  // ends the pause at once
              EXPECT_EQ(t.player(1).resumedAfter, QByteArray("heard"));
              t.player(1).become(Player::kConnecting);
              t.player(1).become(Player::kPlaying);
            },
            {S::Connecting, S::Buffering, S::Playing, S::Reconnecting, S::Reconnecting, S::Playing},
            {a1, a1},
            {}},
        PolicyCase{"AReconnectRoundTriesTheOtherAddressesThenPauses",
                   [](SessionTest& t) {
                     playAlpha(t);
                     t.player(0).become(Player::kFailed);
                     t.stream.networkCameBack();
                     t.player(1).become(Player::kFailed);  // the same address
                     t.player(2).become(Player::kFailed);  // the other one
                     EXPECT_EQ(t.session.state(), S::Reconnecting) << "waits for the next round";
                     t.stream.networkCameBack();
                     t.player(3).become(Player::kPlaying);
                   },
                   {S::Connecting, S::Buffering, S::Playing, S::Reconnecting, S::Playing},
                   {a1, a1, a2, a1},
                   {}},
        PolicyCase{"AReconnectThatRunsOutFailsAsHavingPlayed",
                   [](SessionTest& t) {
                     t.stream.setReconnectForSeconds(0);
                     playAlpha(t);
                     t.player(0).become(Player::kFailed);
                   },
                   {S::Connecting, S::Buffering, S::Playing, S::Reconnecting, S::Failed},
                   {a1},
                   {true}},
        PolicyCase{"AStopDuringTheReconnectPauseEndsIt",
                   [](SessionTest& t) {
                     playAlpha(t);
                     t.player(0).become(Player::kFailed);
                     t.session.stop();
                     EXPECT_FALSE(t.session.isPlaying());
                     t.stream.networkCameBack();  // no round waits any more
                   },
                   {S::Connecting, S::Buffering, S::Playing, S::Reconnecting, S::Stopped},
                   {a1},
                   {}},
        PolicyCase{
            "AnotherStationChosenMidReconnectEndsIt",
            [](SessionTest& t) {
              playAlpha(t);
              t.player(0).become(Player::kFailed);
              t.session.playStation(t.bravo);
              t.stream.networkCameBack();  // alpha's round is gone
              t.player(1).become(Player::kPlaying);
              EXPECT_EQ(t.session.station(), t.bravo);
            },
            {S::Connecting, S::Buffering, S::Playing, S::Reconnecting, S::Connecting, S::Playing},
            {a1, b1},
            {}},
        PolicyCase{"AStationThatFailsAtOnceIsNotReconnected",
                   [](SessionTest& t) {
                     t.session.playStation(t.bravo);
                     t.player(0).become(Player::kConnecting);
                     t.player(0).become(Player::kFailed);
                   },
                   {S::Connecting, S::Buffering, S::Failed},
                   {b1},
                   {false}}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

// Next and previous walk the list round its ends; a station not in the
// list starts from an end; the one that plays goes on.
TEST_F(SessionTest, NextAndPreviousGoRoundTheEndsOfTheList) {
  session.setList({alpha, bravo, charlie});
  struct Step {
    StationRef from;
    int step;
    StationRef to;
  };
  const std::vector<Step> steps = {
      {charlie, 1, alpha}, {alpha, -1, charlie}, {bravo, 1, charlie},
      {bravo, -1, alpha},  {nullptr, 1, alpha},  {nullptr, -1, charlie},
  };
  for (const Step& s : steps) {
    session.choose(s.from);
    session.playAdjacent(s.step);
    EXPECT_EQ(session.station(), s.to)
        << (s.from ? qPrintable(s.from->mainText) : "none") << " " << s.step;
    EXPECT_TRUE(session.isPlaying());
  }
  // Each step replaced the last before its player came: charlie's is the one made.
  ASSERT_TRUE(waitFor([&] { return !g_players.empty(); }, 2000));
  EXPECT_EQ(g_players.back()->url().host(), QStringLiteral("charlie.test"));
  const size_t made = g_players.size();
  session.setList({charlie});
  g_players.back()->become(Player::kPlaying);
  session.playAdjacent(1);
  EXPECT_EQ(g_players.size(), made) << "the only station, playing, is not started again";
  EXPECT_EQ(session.state(), S::Playing);
}

// A muted volume comes back at the usual level when the listener plays; the
// player is made at the session's volume; changes reach the player that plays.
TEST_F(SessionTest, VolumeIsRestoredForAPlayAndFollowedByThePlayer) {
  QSignalSpy changed(&session, &Session::volumeChanged);
  EXPECT_EQ(session.volumePercent(), 40);
  session.setVolume(0.02);
  session.choose(alpha);
  session.playPause();
  EXPECT_EQ(session.volumePercent(), Session::kDefaultVolumePercent);
  EXPECT_FLOAT_EQ(player(0).volume(), 0.70f);
  session.setVolume(0.256);
  EXPECT_FLOAT_EQ(player(0).volume(), 0.26f) << "in hundredths";
  EXPECT_EQ(changed.count(), 3);
  player(0).become(Player::kPlaying);
  session.playPause();  // stops
  EXPECT_TRUE(player(0).stopped);
  ASSERT_TRUE(waitFor([&] { return session.state() == S::Stopped; }, 2000));

  // Kept once it rests; a muted one stored is read back as the usual level.
  QTest::qWait(Session::kVolumeRestMs + 100);
  EXPECT_EQ(Preferences::shared().doubleForKey(QLatin1String(prefkeys::kRadioVolume)), 26.0);
  Preferences::shared().setValue(QLatin1String(prefkeys::kRadioVolume), 1.5);
  session.loadVolume();
  EXPECT_EQ(session.volumePercent(), Session::kDefaultVolumePercent);
  EXPECT_EQ(Preferences::shared().doubleForKey(QLatin1String(prefkeys::kRadioVolume)), 70.0);
}

// The title shown is the chosen station's own, never another's.
TEST_F(SessionTest, TheTitleBelongsToTheStationThatPlays) {
  QSignalSpy titles(&session, &Session::titleChanged);
  QSignalSpy playing(&session, &Session::playingTitleChanged);
  playAlpha(*this);
  player(0).say("Artist \xe2\x80\x93 Song");
  ASSERT_TRUE(waitFor([&] { return !session.title().isEmpty(); }, 2000));
  EXPECT_EQ(session.title(), QStringLiteral("Artist \u2013 Song"));
  session.choose(bravo);  // looked at, not played
  EXPECT_TRUE(session.title().isEmpty());
  EXPECT_EQ(titles.last().at(0).toString(), QString());
  EXPECT_EQ(session.state(), S::Playing) << "alpha still plays";
  // The notifier hears what plays, whichever station is shown.
  player(0).say("Next Song");
  ASSERT_TRUE(waitFor([&] { return playing.count() == 2; }, 2000));
  EXPECT_EQ(playing.last().at(0).value<StationRef>(), alpha);
  EXPECT_EQ(playing.last().at(1).toString(), QStringLiteral("Next Song"));
  EXPECT_TRUE(session.title().isEmpty());
  session.choose(alpha);
  EXPECT_EQ(session.title(), QStringLiteral("Next Song"));
  // A stop ends the title.
  session.stop();
  ASSERT_TRUE(waitFor([&] { return session.state() == S::Stopped; }, 2000));
  EXPECT_TRUE(session.title().isEmpty());
}

// The count, the fade's shape, and how the remaining time reads.
TEST(SleepTimer, CountsDownFadesAsACubeAndExpiresOnce) {
  struct Shape {
    int64_t remainingMs;
    double factor;
  };
  for (const Shape& c : {Shape{90'000, 1.0}, Shape{30'000, 1.0}, Shape{15'000, 0.125},
                         Shape{3'000, 0.001}, Shape{0, 0.0}, Shape{-5, 0.0}})
    EXPECT_NEAR(SleepTimer::fadeFactor(c.remainingMs), c.factor, 1e-9) << c.remainingMs;
  double before = 1.0;
  for (int64_t ms = SleepTimer::kFadeMs; ms >= 0; ms -= 100) {
    const double f = SleepTimer::fadeFactor(ms);
    EXPECT_LE(f, before) << "rises at " << ms;
    before = f;
  }
  for (const auto& [seconds, text] : std::initializer_list<std::pair<int64_t, const char*>>{
           {0, "0:00"}, {59, "0:59"}, {61, "1:01"}, {3600, "1:00:00"}, {5405, "1:30:05"}})
    EXPECT_EQ(SleepTimer::formatRemaining(seconds), QString::fromLatin1(text));

  int64_t now = 1'000'000;
  SleepTimer timer;
  timer.setClock([&] { return now; });
  QSignalSpy changed(&timer, &SleepTimer::changed);
  QSignalSpy expired(&timer, &SleepTimer::expired);
  QSignalSpy factors(&timer, &SleepTimer::volumeFactorChanged);
  timer.start(std::chrono::seconds(90));
  EXPECT_TRUE(timer.isActive());
  EXPECT_EQ(timer.remainingSeconds(), 90);
  // Ticks four times a second: the count moves once a second.
  for (int i = 0; i < 4 * 59; ++i) {
    now += 250;
    timer.tick();
  }
  EXPECT_EQ(timer.remainingSeconds(), 31);
  EXPECT_EQ(changed.count(), 1 + 59);
  EXPECT_EQ(factors.count(), 0) << "no fade before the last 30 s";
  now += 15'000;
  timer.tick();
  EXPECT_NEAR(timer.volumeFactor(), std::pow(16.0 / 30.0, 3), 1e-9);
  EXPECT_EQ(factors.count(), 1);
  now += 16'000;
  timer.tick();
  timer.tick();
  EXPECT_EQ(expired.count(), 1);
  EXPECT_FALSE(timer.isActive());
  EXPECT_EQ(timer.remainingMs(), 0);
  EXPECT_EQ(factors.last().at(0).toDouble(), 0.0) << "silent at the end";
  // A cancel of one that runs: off, no expiry, the factor back.
  timer.start(std::chrono::seconds(20));
  EXPECT_LT(timer.volumeFactor(), 1.0);
  timer.cancel();
  EXPECT_FALSE(timer.isActive());
  EXPECT_EQ(factors.last().at(0).toDouble(), 1.0);
  now += 60'000;
  timer.tick();
  EXPECT_EQ(expired.count(), 1);
}

class SleepTimerSession : public SessionTest {
 public:
  void SetUp() override {
    SessionTest::SetUp();
    session.sleepTimer().setClock([this] { return now; });
  }
  void advance(int64_t ms) {
    now += ms;
    session.sleepTimer().tick();
  }
  void playBravo() {
    session.playStation(bravo);
    player(0).become(Player::kPlaying);
    ASSERT_TRUE(waitFor([&] { return session.state() == S::Playing; }, 2000));
  }
  int64_t now = 5'000;
};

// The station fades out over the last 30 s and stops; another station
// chosen meanwhile plays on under the same count and fade; the volume is
// back for the next play, and was never changed for the listener.
TEST_F(SleepTimerSession, FadesOutStopsAndRestoresTheVolumeForTheNextPlay) {
  QSignalSpy changes(&session, &Session::sleepTimerChanged);
  QSignalSpy volumes(&session, &Session::volumeChanged);
  playBravo();
  session.startSleepTimer(std::chrono::minutes(1));
  EXPECT_GE(changes.count(), 1);
  advance(29'000);
  EXPECT_FLOAT_EQ(player(0).volume(), 0.40f) << "full until the last 30 s";
  advance(16'000);  // 15 s remain
  EXPECT_FLOAT_EQ(player(0).volume(), 0.40f * 0.125f);

  session.playStation(charlie);
  player(1).become(Player::kPlaying);
  EXPECT_TRUE(session.sleepTimer().isActive()) << "a change of station keeps the count";
  EXPECT_EQ(session.sleepTimer().remainingSeconds(), 15);
  EXPECT_FLOAT_EQ(player(1).volume(), 0.40f * 0.125f) << "and the fade";
  advance(14'000);
  EXPECT_LT(player(1).volume(), 0.001f);
  EXPECT_FALSE(player(1).stopped);
  advance(1'000);
  EXPECT_TRUE(player(1).stopped);
  EXPECT_FLOAT_EQ(player(1).volume(), 0.0f) << "its last buffers are not heard loud";
  ASSERT_TRUE(waitFor([&] { return session.state() == S::Stopped; }, 2000));
  EXPECT_FALSE(session.sleepTimer().isActive());

  session.play();
  EXPECT_FLOAT_EQ(player(2).volume(), 0.40f) << "the next play is at the listener's volume";
  EXPECT_EQ(session.volumePercent(), 40);
  EXPECT_EQ(volumes.count(), 0) << "the fade is not a change of the listener's volume";
}

// Stopping by hand ends the count; "Off" and choosing again bring the
// volume back at once while the station plays on.
TEST_F(SleepTimerSession, AStopOffOrANewCountEndsTheFade) {
  QSignalSpy expired(&session.sleepTimer(), &SleepTimer::expired);
  playBravo();

  session.startSleepTimer(std::chrono::seconds(20));
  EXPECT_LT(player(0).volume(), 0.40f);
  session.cancelSleepTimer();
  EXPECT_FLOAT_EQ(player(0).volume(), 0.40f) << "Off";

  session.startSleepTimer(std::chrono::seconds(20));
  advance(5'000);
  session.startSleepTimer(std::chrono::minutes(15));
  EXPECT_FLOAT_EQ(player(0).volume(), 0.40f) << "chosen again: the count starts over";
  EXPECT_EQ(session.sleepTimer().remainingSeconds(), 15 * 60);
  advance(14 * 60'000 + 50'000);  // 10 s remain
  const float faded = player(0).volume();
  EXPECT_LT(faded, 0.02f);

  session.playPause();  // stopped by hand
  EXPECT_FALSE(session.sleepTimer().isActive());
  EXPECT_FLOAT_EQ(player(0).volume(), faded) << "no jump while it stops";
  ASSERT_TRUE(waitFor([&] { return session.state() == S::Stopped; }, 2000));
  advance(60'000);
  EXPECT_EQ(expired.count(), 0);
  session.playPause();
  EXPECT_FLOAT_EQ(player(1).volume(), 0.40f);
}

}  // namespace
