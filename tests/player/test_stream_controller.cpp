// The stream controller end to end: station details from the real
// velmora-directory, resolution, real players on the local Icecast streams
// into a private PulseAudio.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "Catalogue.h"
#include "ChildProcess.h"
#include "Database.h"
#include "DirectoryServer.h"
#include "PulseServer.h"
#include "ReaderHarness.h"
#include "TestServices.h"
#include "directory/DataStore.h"
#include "directory/VelmoraAPIClient.h"
#include "platform/Preferences.h"
#include "player/StreamController.h"
#include "player/Streamer.h"
#include "player/WebPlayerHost.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Runs a StreamController against real local services and checks the exact sequence of delegate
// events it reports. The fixture seeds a directory with six stations, builds the client,
// preferences, store and controller on top of it, and hands the controller this event log. A test
// then starts a station by id alone, so the stream addresses have to come from the directory
// before a player can exist. Events pile up in one list that outlives a controller replaced
// mid-test, so a test waiting for a second event of the same kind clears the list first.
struct Events : StreamControllerDelegate {
  QStringList seen;
  void streamWillStartConnecting() override { seen << QStringLiteral("connecting"); }
  void streamWillStartBuffering() override { seen << QStringLiteral("buffering"); }
  void streamDidStart() override { seen << QStringLiteral("started"); }
  void streamDidStop() override { seen << QStringLiteral("stopped"); }
  void streamDidFail() override { seen << QStringLiteral("failed"); }
  int count(const char* e) const { return int(seen.count(QLatin1String(e))); }
};

// Web pages are "played" by remembering them: the window itself has its own test.
struct RecordingWebHost : WebPlayerHost {
  // Closing does nothing, and open() drops both callbacks, so a window made here never reports
  // back to whoever opened it.
  struct Window : WebPlayerWindow {
    void close() override {}
  };
  // In the order asked for, so a test can tell which of several web addresses was chosen and that
  // no second one was opened.
  QList<QUrl> opened;
  std::unique_ptr<WebPlayerWindow> open(const QUrl& url, std::function<void()>,
                                        std::function<void()>) override {
    opened << url;
    return std::make_unique<Window>();
  }
};

// The id also forms the name: "aac" becomes "Station aac", which is how the play tool test asks
// for it. The order of the streams is kept, and the tests depend on it.
directory::StationRecord station(const char* id, std::vector<directory::StreamRecord> streams) {
  directory::StationRecord s;
  s.id = id;
  s.source = "test";
  s.name = std::string("Station ") + id;
  s.streams = std::move(streams);
  return s;
}

// Members are destroyed in reverse order, so the store goes before the client and preferences it
// was built on. The event log is declared after the controller that points to it and would go
// first, which is why TearDown drops the controller by hand.
class Controller : public testing::Test {
 protected:
  PulseServer pulse;
  const TestStreams* streams = nullptr;
  DirectoryServer directory;
  RecordingWebHost webHost;
  QTemporaryDir dir;
  std::unique_ptr<VelmoraAPIClient> client;
  std::unique_ptr<Preferences> prefs;
  std::unique_ptr<DataStore> store;
  std::unique_ptr<StreamController> controller;
  Events events;
  QStringList playlists;

  void SetUp() override {
    streams = streamsAndPulse(pulse);
    ASSERT_NE(streams, nullptr);
    const std::string mp3 = streams->stream(QStringLiteral("sine.mp3")).toStdString();
    const std::string aac = streams->stream(QStringLiteral("sine.aac")).toStdString();
    // Two different addresses on a loopback port where nothing is expected to answer, so each
    // counts as an entry of its own and fails quickly.
    const std::string dead1 = "http://127.0.0.1:9/first.mp3",
                      dead2 = "http://127.0.0.1:9/second.mp3";
    // The station has a single stream record. The alternatives are the three lines of its
    // playlist, and only the last of them plays.
    const std::string failover = playlist("failover", {dead1, dead2, mp3});
    const std::string allDead = playlist("alldead", {dead1, dead2});
    DirectoryServer::Options o;
    o.demo = false;
    // The lambda holds SetUp's locals by reference, so it may only run before SetUp returns.
    o.seed = [&](const std::string& path) {
      directory::Database db(path);
      directory::Connection& c = db.connection();
      directory::Transaction t(c);
      // "mixed" lists its web page first, so taking simply the first stream would be noticed.
      // "webonly" has two pages, to show which one is opened.
      for (const auto& s :
           {station("mixed", {{"web", "http://127.0.0.1:9/page.html"}, {"mp3", mp3}, {"aac", aac}}),
            station("webonly", {{"web", "http://127.0.0.1:9/one.html"},
                                {"web", "http://127.0.0.1:9/two.html"}}),
            station("failover", {{"mp3", failover}}), station("alldead", {{"mp3", allDead}}),
            station("nostreams", {}), station("aac", {{"aac", aac}})})
        directory::Catalogue::upsert(c, s);
      // Done inside the transaction, so the stations and the refreshed search are committed
      // together.
      directory::Catalogue::refreshSearch(c);
      t.commit();
    };
    ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());
    useDirectory(QUrl(directory.url()));
    // The shared host is a plain pointer to a fixture member, so TearDown has to clear it before
    // the fixture goes away.
    WebPlayerHost::setShared(&webHost);
  }

  // The controller goes first, while the event log and the web host it may still call exist. The
  // playlists lie in the stream server's own directory, not in the temporary one, so they are
  // removed one by one.
  void TearDown() override {
    controller.reset();
    WebPlayerHost::setShared(nullptr);
    for (const QString& p : playlists) QFile::remove(p);
  }

  // Also called in the middle of a test to move to another directory. The old controller and store
  // are dropped before the client and preferences are replaced, because they refer to them. Data
  // directory and preferences file stay the same, while volume and delegate must be set again on
  // the new controller.
  void useDirectory(const QUrl& base) {
    controller.reset();
    store.reset();
    client = std::make_unique<VelmoraAPIClient>(base, QLatin1String(DirectoryServer::kKey));
    prefs = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.conf")));
    store = std::make_unique<DataStore>(dir.path(), *client, *prefs);
    controller = std::make_unique<StreamController>(*store);
    controller->setVolume(1.0f);
    controller->setDelegate(&events);
  }

  // An M3U playlist on the local HTTP server.
  std::string playlist(const char* name, const std::vector<std::string>& entries) {
    // The process id keeps test processes running at the same time from overwriting each other's
    // playlists, as in "failover-1234.m3u".
    const QString file = QStringLiteral("%1-%2.m3u").arg(QLatin1String(name)).arg(getpid());
    QFile f(streams->httpRoot() + QLatin1Char('/') + file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    for (const std::string& e : entries) f.write((e + "\n").c_str());
    // Remembered for TearDown. The file itself is flushed and closed when f goes out of scope,
    // before the caller has the address.
    playlists << f.fileName();
    return (streams->httpUrl() + QLatin1Char('/') + file).toStdString();
  }

  // Carries no streams, so the controller cannot play it without asking the directory for its
  // details.
  StationRef named(const char* id) {
    auto s = std::make_shared<StationObject>();
    s->stationId = QLatin1String(id);
    s->mainText = QStringLiteral("Station ") + QLatin1String(id);
    return s;
  }

  // Counts from the last time the list was cleared and accepts more than `count`, so tests that
  // need exactly one event check that separately. Gives false when the time runs out.
  bool waitFor(const char* event, int count = 1, int ms = 20000) {
    return spinUntil([&] { return events.count(event) >= count; }, ms);
  }
};

TEST_F(Controller, PlaysTheFirstStreamThatIsNotAWebStream) {
  EXPECT_EQ(controller->streamerState(), Streamer::kCreated) << "no player yet";
  controller->startPlayingStation(named("mixed"));
  // True as soon as the call returns: the details are still being fetched.
  EXPECT_TRUE(controller->isParsing());
  ASSERT_TRUE(waitFor("started")) << qPrintable(events.seen.join(QLatin1Char(' ')));
  EXPECT_EQ(events.seen, (QStringList{QStringLiteral("connecting"), QStringLiteral("buffering"),
                                      QStringLiteral("started")}));
  EXPECT_EQ(controller->streamer()->url().toString(), streams->stream(QStringLiteral("sine.mp3")));
  EXPECT_TRUE(controller->isPlaying());
  EXPECT_FALSE(controller->isParsing());
  EXPECT_TRUE(webHost.opened.isEmpty());
  // The last station is looked up only after pending writes are done, so the check does not race
  // with them.
  store->waitForWrites();
  auto last = store->lastStation();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->stationId, QStringLiteral("mixed"));

  controller->stop();
  // Checked without letting the event loop run, so the report has to come from within stop()
  // itself.
  EXPECT_EQ(events.seen.last(), QStringLiteral("stopped")) << "at once, from the player's state 0";
  EXPECT_EQ(events.count("stopped"), 1);
  // The condition is never true, so this waits out the full half second and gives a late second
  // "stopped" or a "failed" time to show up.
  spinUntil([] { return false; }, 500);
  EXPECT_EQ(events.count("stopped"), 1);
  EXPECT_EQ(events.count("failed"), 0);
}

TEST_F(Controller, OnlyWebStreamsOpenTheFirstInTheWebPlayer) {
  controller->startPlayingStation(named("webonly"));
  ASSERT_TRUE(waitFor("started"));
  ASSERT_EQ(webHost.opened.size(), 1);
  EXPECT_EQ(webHost.opened.first(), QUrl(QStringLiteral("http://127.0.0.1:9/one.html")));

  // With no web player at all, each web address fails inside its own start,
  // on this thread, and the controller moves on from within that report: the
  // failed player must outlive it.
  WebPlayerHost::setShared(nullptr);
  // Without this the wait and the counts below would include events from the first round.
  events.seen.clear();
  controller->startPlayingStation(named("webonly"));
  ASSERT_TRUE(waitFor("failed"));
  // Two addresses fail here, so a failure reported for each of them would make the count 2.
  spinUntil([] { return false; }, 300);
  EXPECT_EQ(events.count("failed"), 1);
  EXPECT_EQ(events.count("started"), 0);
}

TEST_F(Controller, FailsOverSilentlyAndFailsOnceWhenNothingIsLeft) {
  controller->startPlayingStation(named("failover"));
  // Twice the usual wait, since two dead addresses have to fail before the third can start.
  ASSERT_TRUE(waitFor("started", 1, 40000)) << qPrintable(events.seen.join(QLatin1Char(' ')));
  // One "connecting" for the station and one "buffering" for each address tried: first.mp3,
  // second.mp3, then the live stream. The two failures in between are not reported.
  EXPECT_EQ(events.seen, (QStringList{QStringLiteral("connecting"), QStringLiteral("buffering"),
                                      QStringLiteral("buffering"), QStringLiteral("buffering"),
                                      QStringLiteral("started")}));
  EXPECT_EQ(controller->streamer()->url().toString(), streams->stream(QStringLiteral("sine.mp3")));

  events.seen.clear();
  controller->startPlayingStation(named("alldead"));
  ASSERT_TRUE(waitFor("failed", 1, 40000)) << qPrintable(events.seen.join(QLatin1Char(' ')));
  // Leaves time for a second failure, which the exact list below would show.
  spinUntil([] { return false; }, 1000);
  EXPECT_EQ(events.seen, (QStringList{QStringLiteral("stopped"), QStringLiteral("connecting"),
                                      QStringLiteral("buffering"), QStringLiteral("buffering"),
                                      QStringLiteral("failed")}))
      << "the playing station stops first, then exactly one failure";
}

// Three ways to end up with nothing to play: details without streams, an id the directory does not
// have, and a directory that cannot be reached. Each has to end in "failed" rather than stay at
// "connecting".
TEST_F(Controller, AStationWithoutStreamsOrDetailsFails) {
  controller->startPlayingStation(named("nostreams"));
  ASSERT_TRUE(waitFor("failed"));
  EXPECT_FALSE(controller->isParsing());

  events.seen.clear();
  controller->startPlayingStation(named("no-such-station"));
  ASSERT_TRUE(waitFor("failed")) << "an unknown station's details fail: no endless connecting";

  useDirectory(QUrl(QStringLiteral("http://127.0.0.1:9/")));  // nobody listens there
  events.seen.clear();
  controller->startPlayingStation(named("aac"));
  ASSERT_TRUE(waitFor("failed"));
  // No "buffering", because no stream address was ever known to try.
  EXPECT_EQ(events.seen, (QStringList{QStringLiteral("connecting"), QStringLiteral("failed")}));
}

TEST_F(Controller, StopWhileTheDetailsAreOnTheirWayPlaysNothing) {
  controller->startPlayingStation(named("aac"));
  // Called before the event loop runs again, so the request is still open. The three seconds below
  // give its answer time to arrive and be ignored.
  controller->stop();
  EXPECT_EQ(events.seen, (QStringList{QStringLiteral("connecting"), QStringLiteral("stopped")}));
  EXPECT_FALSE(controller->isParsing());
  spinUntil([] { return false; }, 3000);
  EXPECT_EQ(events.seen.size(), 2) << qPrintable(events.seen.join(QLatin1Char(' ')));
  // Still null: the late answer did not even create a player.
  EXPECT_EQ(controller->streamer(), nullptr);
}

TEST_F(Controller, AnotherStationStartedFirstMakesTheLateAnswerStale) {
  // A station that can only fail is started first, so acting on its answer would show up as a
  // "failed" event.
  controller->startPlayingStation(named("alldead"));
  controller->startPlayingStation(named("aac"));
  ASSERT_TRUE(waitFor("started"));
  spinUntil([] { return false; }, 1500);
  EXPECT_EQ(events.count("failed"), 0) << "the first station's answer started nothing";
  EXPECT_EQ(controller->streamer()->url().toString(), streams->stream(QStringLiteral("sine.aac")));
  store->waitForWrites();
  EXPECT_EQ(store->lastStation()->stationId, QStringLiteral("aac"));
}

TEST_F(Controller, MuteUnmuteAndVolumeReachThePlayer) {
  controller->setVolume(0.6f);
  // Set before any player exists, so the controller has to remember both the mute and the 0.6 and
  // apply them to the player it makes later.
  controller->mute();
  controller->startPlayingStation(named("aac"));
  ASSERT_TRUE(waitFor("started"));
  EXPECT_EQ(controller->streamer()->volume(), 0.0f) << "a new player starts muted";
  controller->unmute();
  EXPECT_FLOAT_EQ(controller->streamer()->volume(), 0.6f);
  controller->mute();
  controller->setVolume(0.3f);
  EXPECT_FALSE(controller->isMuted()) << "a volume while muted unmutes";
  EXPECT_FLOAT_EQ(controller->streamer()->volume(), 0.3f);
  EXPECT_FLOAT_EQ(controller->volume(), 0.3f);
}

TEST_F(Controller, ThePlayToolPlaysAStationByName) {
  // Expected exit status and event lines. The second case prints "streamWillStartBuffering" twice,
  // once for each dead address. An unknown name ends with status 1 before any event.
  const struct {
    const char* name;
    int status;
    QStringList events;
  } cases[] = {
      {"Station aac",
       0,
       {QStringLiteral("streamWillStartConnecting"), QStringLiteral("streamWillStartBuffering"),
        QStringLiteral("streamDidStart"), QStringLiteral("streamDidStop")}},
      {"Station alldead",
       1,
       {QStringLiteral("streamWillStartConnecting"), QStringLiteral("streamWillStartBuffering"),
        QStringLiteral("streamWillStartBuffering"), QStringLiteral("streamDidFail")}},
      {"No Such Station", 1, {}},
  };
  for (const auto& c : cases) {
    ChildProcess tool;
    ChildProcess::Options o;
    // Home, data and config all point into the temporary directory, so the tool neither reads nor
    // changes the settings of whoever runs the test.
    o.env = pulse.clientEnv() +
            QStringList{
                // "localhost": the streams' host 127.0.0.1 must not read as the directory's
                QStringLiteral("VELMORA_DIRECTORY_URL=http://localhost:%1/").arg(directory.port()),
                QStringLiteral("VELMORA_API_KEY=") + QLatin1String(DirectoryServer::kKey),
                QStringLiteral("HOME=") + dir.path(),
                QStringLiteral("XDG_DATA_HOME=") + dir.filePath(QStringLiteral("data")),
                QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config"))};
    o.stdoutFile = dir.filePath(QStringLiteral("play-%1.out").arg(QLatin1String(c.name)));
    ASSERT_TRUE(tool.start(QStringLiteral(VELMORA_PLAY_BIN),
                           {QStringLiteral("--station"), QLatin1String(c.name),
                            QStringLiteral("--seconds"), QStringLiteral("2")},
                           o));
    const auto status = tool.wait(60000);
    // No status means the tool was still running after 60 seconds, which is kept apart from a
    // wrong exit status.
    ASSERT_TRUE(status.has_value()) << c.name;
    EXPECT_EQ(*status, c.status) << c.name;
    QFile out(o.stdoutFile);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    QStringList events;
    for (const QByteArray& line : out.readAll().split('\n')) {
      const QList<QByteArray> parts = line.split(' ');
      // A line without exactly one space is skipped, including the empty piece after the last
      // newline.
      if (parts.size() == 2) events << QString::fromLatin1(parts[1]);  // "<seconds> <event>"
    }
    EXPECT_EQ(events, c.events) << c.name;
  }
}

}  // namespace
