// Several velmora-directory instances on one PostgreSQL database, as behind
// a load balancer: whatever one was told, the next answers from another
// know; and PostgreSQL going down and up under load, which the service
// rides out with quick 503s and no restart of its own.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Accounts.h"
#include "Catalogue.h"
#include "ChildProcess.h"
#include "DirectoryServer.h"
#include "PostgresCluster.h"
#include "Store.h"

using namespace velmora::test;
namespace directory = velmora::directory;
using Clock = std::chrono::steady_clock;

namespace {

// No answer, or a body that is not a JSON object, gives an empty object. Lookups chained on it
// then end in an empty string or array, so the helpers below need no checks of their own.
QJsonObject jsonOf(const httplib::Result& r) {
  return r ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject();
}

// Keeps the order of the answer, so comparing two results compares the ranking too. A request that
// failed gives an empty vector, the same as an answer without stations.
std::vector<std::string> names(const httplib::Result& r) {
  std::vector<std::string> out;
  for (const QJsonValue& s :
       jsonOf(r)[QLatin1String("response")][QLatin1String("stations")].toArray())
    out.push_back(s[QLatin1String("name")].toString().toStdString());
  return out;
}

// Empty when the login failed or its answer held no token. A test that asserts on this stops
// there, not at some later request sent with a blank token.
std::string tokenOf(const httplib::Result& r) {
  return jsonOf(r)[QLatin1String("response")][QLatin1String("session")][QLatin1String("token")]
      .toString()
      .toStdString();
}

// The forwarded address stands for the listener. Callers that leave it out all come from one
// address, so their changes count together towards any limit kept per address.
httplib::Result addFavorite(httplib::Client& c, const std::string& token, const std::string& id,
                            const char* from = "198.51.100.1") {
  return c.Post("/user/favorites/new", DirectoryServer::keyed({{"X-Forwarded-For", from}}),
                httplib::MultipartFormDataItems{{"id", id, "", ""}, {"token", token, "", ""}});
}

// Stations s0…s{n-1}, written straight into the database.
void seedStations(const std::string& database, const std::string& password, int n) {
  // The store pulls records through the callback until it gets nullptr. The pointer handed out is
  // to the one local record, which the next call overwrites, so it holds good just until then.
  const auto store = directory::openStore(database, password);
  directory::StationRecord st;
  int i = 0;
  store->writeStations([&]() -> const directory::StationRecord* {
    if (i == n) return nullptr;
    // Clears the streams of the station before. Without this, s3 would carry four streams, those
    // of s0 to s3.
    st = {};
    st.id = "s" + std::to_string(i);
    st.source = "test";
    st.name = "Station " + std::to_string(i);
    st.popularity = i;
    st.streams.push_back({"mp3", "http://127.0.0.1:9/s" + std::to_string(i) + ".mp3"});
    ++i;
    return &st;
  });
}

// An even number, so that picking the instance by k % 2 gives each exactly half the racers, eight
// and eight.
constexpr int kRacers = 16;
constexpr int kRaceRounds = 8;

// Two services on one fresh database for each test. The first to start also fills it, so the order
// in SetUp matters: the second must find the stations already there.
struct TwoInstances : testing::Test {
  DirectoryServer a, b;
  QString database;

  void SetUp() override {
    PostgresCluster& pg = PostgresCluster::shared();
    ASSERT_TRUE(pg.ok()) << qPrintable(pg.error());
    const QString name = pg.createDatabase();
    ASSERT_FALSE(name.isEmpty()) << qPrintable(pg.error());
    database = pg.uri(name);
    DirectoryServer::Options o;
    o.database = database;
    o.databasePassword = pg.password();
    // The forwarded address is believed so that one test process can pose as several listeners,
    // and two of them make a stream failing. The race sends 8 × 16 = 128 changes from one address,
    // so the limit per minute is set far above that.
    o.extraService = QStringLiteral(
        "trust_forwarded_for = true\nfailing_after = 2\nfavorite_changes_per_minute = 10000");
    // Enough stations for the race test: the first kMaxFavorites to fill an account from, then 16
    // × 8 = 128 more, so that every racer in every round has a station of its own.
    o.seed = [&](const std::string& db) {
      seedStations(db, pg.password().toStdString(),
                   directory::Accounts::kMaxFavorites + kRacers * kRaceRounds);
    };
    ASSERT_TRUE(a.start(o)) << qPrintable(a.error());
    // The second instance starts with neither demo nor seed, because the first has already put
    // both into the database they share.
    o.demo = false;
    o.seed = nullptr;
    ASSERT_TRUE(b.start(o)) << qPrintable(b.error());
  }
};

// Each step changes something through one instance and reads it through the other straight away,
// with no pause, so an answer from an outdated copy would fail the test.
TEST_F(TwoInstances, WhatOneWasToldTheOtherAnswersAtOnce) {
  httplib::Client ca = a.client(), cb = b.client();
  const std::string token =
      tokenOf(ca.Post("/user/login", DirectoryServer::keyed(),
                      httplib::MultipartFormDataItems{{"device", "DEVICE-TWO", "", ""}}));
  ASSERT_FALSE(token.empty());

  // A session made through one works through the other, and a favourite
  // added through either is in the very next list of the other.
  auto listed = [&](httplib::Client& c) {
    return names(c.Get("/user/favorites?token=" + token, DirectoryServer::keyed()));
  };
  // The token came from the first instance and is used here on the second, which shows that the
  // session lives in the shared database.
  ASSERT_EQ(addFavorite(cb, token, "demo-sunrise")->status, 200);
  EXPECT_EQ(listed(ca), std::vector<std::string>{"Sunrise FM"});
  ASSERT_EQ(addFavorite(ca, token, "demo-drift")->status, 200);
  // The order is part of the check: Drift Live, added second, is listed first.
  EXPECT_EQ(listed(cb), (std::vector<std::string>{"Drift Live", "Sunrise FM"}));
  ASSERT_EQ(
      cb.Delete("/user/favorites/demo-sunrise?token=" + token, DirectoryServer::keyed())->status,
      200);
  EXPECT_EQ(listed(ca), std::vector<std::string>{"Drift Live"});

  // A failure counts once per address and stream, whichever instance hears it.
  const QJsonArray streams =
      jsonOf(ca.Get("/station/demo-meadow", DirectoryServer::keyed()))[QLatin1String(
          "response")][QLatin1String("station")][QLatin1String("streams")]
          .toArray();
  ASSERT_FALSE(streams.isEmpty());
  // The failures are reported for the first stream, and status below reads index 0 again, so the
  // stream has to keep its place in the list.
  const std::string stream = streams.at(0)[QLatin1String("id")].toString().toStdString();
  const auto failedFrom = [&](httplib::Client& c, const char* address) {
    return c
        .Get("/log/" + stream + "?success=false",
             DirectoryServer::keyed({{"X-Forwarded-For", address}}))
        ->status;
  };
  const auto status = [&](httplib::Client& c) {
    return jsonOf(c.Get("/station/demo-meadow", DirectoryServer::keyed()))[QLatin1String(
        "response")][QLatin1String("station")][QLatin1String("streams")][0][QLatin1String("status")]
        .toString();
  };
  // With failing_after = 2, the same address told to both instances must still count as one, so
  // the stream stays ok. The second address brings the count to two, and that is read from the
  // instance which did not hear it.
  ASSERT_EQ(failedFrom(ca, "203.0.113.1"), 200);
  ASSERT_EQ(failedFrom(cb, "203.0.113.1"), 200);
  EXPECT_EQ(status(cb), QStringLiteral("ok")) << "one listener, told to two instances";
  ASSERT_EQ(failedFrom(cb, "203.0.113.2"), 200);
  EXPECT_EQ(status(ca), QStringLiteral("failing")) << "two listeners";

  // Search answers alike, from either.
  for (const char* text : {"/search/s", "/search/station%201", "/search/sunrise%20fm"})
    EXPECT_EQ(names(ca.Get(text, DirectoryServer::keyed())),
              names(cb.Get(text, DirectoryServer::keyed())))
        << text;
}

// Counting the favourites and adding one must be a single step across both instances. If each
// counted first and added later, several racers could see the same free place and the list would
// grow past the cap.
TEST_F(TwoInstances, TheFavouritesCapHoldsWhenBothAreRacedAtOnce) {
  const int cap = directory::Accounts::kMaxFavorites;
  httplib::Client ca = a.client();
  const std::string token =
      tokenOf(ca.Post("/user/login", DirectoryServer::keyed(),
                      httplib::MultipartFormDataItems{{"device", "DEVICE-RACE", "", ""}}));
  ASSERT_FALSE(token.empty());
  // Goes to the database directly, beside the two services, to fill, count and tidy the account
  // without HTTP. It names the device that logged in above, so these are the same favourites the
  // token reaches.
  const auto store = directory::openStore(database.toStdString(),
                                          PostgresCluster::shared().password().toStdString());
  directory::Accounts accounts(*store, 3600);
  // Adds s0 to s{cap-3}, which is cap - 2 stations and leaves two places free.
  for (int i = 0; i < cap - 2; ++i)
    ASSERT_EQ(accounts.addFavorite("DEVICE-RACE", "s" + std::to_string(i)),
              directory::FavoriteChange::Done);
  // Room for two more, each round; sixteen different stations asked for at
  // once, half through each instance, on connections already open.
  for (int round = 0; round < kRaceRounds; ++round) {
    // ready and go form a starting gate: each racer reports in and spins, and the main thread
    // opens the gate once all sixteen are waiting, so that their requests overlap.
    std::atomic<int> ready{0}, done{0}, refused{0}, other{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> racers;
    for (int k = 0; k < kRacers; ++k) {
      // k is copied because the loop goes on changing it. The rest is taken by reference, which
      // holds because the threads are joined before the round ends.
      racers.emplace_back([&, k] {
        httplib::Client c = (k % 2 ? b : a).client();
        c.Get("/health");
        ++ready;
        while (!go) std::this_thread::yield();
        // No station is asked for twice in the whole test, so no success can be a repeat of an
        // earlier add. In round 1 racer 3 takes s{cap+19}; the last is s{cap+127}, which is also
        // the last one seeded.
        const auto r = addFavorite(c, token, "s" + std::to_string(cap + round * kRacers + k));
        if (r && r->status == 200)
          ++done;
        else if (r && r->status == 409)
          ++refused;
        else
          ++other;
      });
    }
    while (ready < kRacers) std::this_thread::yield();
    go = true;
    for (std::thread& t : racers) t.join();
    // Two places and sixteen racers: exactly two get 200 and the other fourteen 409. Anything
    // else, a missing answer included, lands in other and fails the round.
    EXPECT_EQ(done, 2) << "round " << round;
    EXPECT_EQ(refused, kRacers - 2) << "round " << round;
    EXPECT_EQ(other, 0) << "round " << round;
    // Counted in the database as well, so that the check does not rest on the status codes alone.
    EXPECT_EQ(accounts.favorites("DEVICE-RACE").size(), size_t(cap)) << "round " << round;
    // Which two won is not known, so all sixteen are removed and the results ignored. That brings
    // the account back to cap - 2 for the next round.
    for (int k = 0; k < kRacers; ++k)
      accounts.removeFavorite("DEVICE-RACE", "s" + std::to_string(cap + round * kRacers + k));
  }
}

TEST(DirectoryPostgres, ThePasswordIsNeitherTakenOnTheCommandLineNorEverPrinted) {
  PostgresCluster& pg = PostgresCluster::shared();
  ASSERT_TRUE(pg.ok()) << qPrintable(pg.error());
  const QString name = pg.createDatabase();
  ASSERT_FALSE(name.isEmpty()) << qPrintable(pg.error());
  const QString password = pg.password();

  // Where every user's process list would show it: refused, and not echoed.
  QString withPassword = pg.uri(name);
  // Turns "velmora@" into "velmora:", the password and "@". The check for the refusal message
  // further down would also fail if the address had no such part to replace.
  withPassword.replace(QStringLiteral("velmora@"),
                       QStringLiteral("velmora:") + password + QLatin1Char('@'));
  QTemporaryDir dir;
  ChildProcess p;
  ChildProcess::Options o;
  o.stderrFile = dir.filePath(QStringLiteral("err"));
  const auto status = p.run(QStringLiteral(VELMORA_DIRECTORY_BIN),
                            {QStringLiteral("demo"), QStringLiteral("--db"), withPassword,
                             QStringLiteral("--streams"), QStringLiteral("http://127.0.0.1:1"),
                             QStringLiteral("--pages"), QStringLiteral("http://127.0.0.1:1")},
                            o, 30000);
  QFile err(o.stderrFile);
  ASSERT_TRUE(err.open(QIODevice::ReadOnly));
  const QString said = QString::fromUtf8(err.readAll());
  EXPECT_EQ(status, 1);
  // Checked before looking for the password: output that was empty or about something else would
  // not contain it either, and would prove nothing.
  EXPECT_TRUE(said.contains(QLatin1String("must not carry a password"))) << qPrintable(said);
  EXPECT_FALSE(said.contains(password)) << qPrintable(said);

  // From the settings file it serves, and says which database with no password.
  DirectoryServer server;
  DirectoryServer::Options options;
  options.database = pg.uri(name);
  options.databasePassword = password;
  ASSERT_TRUE(server.start(options)) << qPrintable(server.error());
  EXPECT_EQ(server.client().Get("/health")->status, 200);
  // Stopped before the output is read, so that what it prints while shutting down is searched too.
  server.stop();
  EXPECT_TRUE(server.errorOutput().contains(pg.uri(name))) << qPrintable(server.errorOutput());
  EXPECT_FALSE(server.errorOutput().contains(password));
  EXPECT_FALSE(server.output().contains(password));

  // A wrong one is refused by the server, and the error does not show it either.
  options.databasePassword = QStringLiteral("not-") + password;
  options.demo = false;
  EXPECT_FALSE(server.start(options));
  // This is PostgreSQL's own wording, so the start failed at the login and not for some other
  // reason.
  EXPECT_TRUE(server.error().contains(QLatin1String("password authentication failed")))
      << qPrintable(server.error());
  EXPECT_FALSE(server.error().contains(password)) << qPrintable(server.error());
}

// The same catalogue in both engines: every search finds the same
// stations in the same order.
TEST(DirectorySearch, PostgresFindsWhatSqliteFindsInTheSameOrder) {
  PostgresCluster& pg = PostgresCluster::shared();
  ASSERT_TRUE(pg.ok()) << qPrintable(pg.error());
  const QString name = pg.createDatabase();
  ASSERT_FALSE(name.isEmpty()) << qPrintable(pg.error());
  QTemporaryDir dir;
  // One function opens both engines: a file path gives SQLite, a PostgreSQL address gives
  // PostgreSQL.
  const auto sqlite = directory::openStore(dir.filePath(QStringLiteral("d.db")).toStdString());
  const auto postgres =
      directory::openStore(pg.uri(name).toStdString(), pg.password().toStdString());

  // Exactly sixteen words, as the indexes below are taken modulo 16. Accents and a pair differing
  // just in case are there because the two engines could easily fold or sort them differently.
  const char* const words[] = {"Radio", "Café",  "café",    "Jazz",  "Rock",  "Élan",
                               "Über",  "Sun",   "Sunrise", "FM",    "Night", "Noël",
                               "Kiss",  "Metro", "Ola",     "Zürich"};
  const char* const formats[] = {"mp3", "aac", "ogg", "flac", "web"};
  std::vector<directory::StationRecord> stations;
  for (int i = 0; i < 1500; ++i) {
    directory::StationRecord st;
    st.id = "st-" + std::to_string(i);
    st.source = "test";
    // Names repeat, and so do popularities: ties fall to name, then insertion order.
    st.name =
        std::string(words[i % 16]) + " " + words[(i / 16) % 16] + " " + std::to_string(i % 50);
    // The multipliers are odd, so over sixteen stations each field runs through all the words.
    // Station 17 is "Café Café 17", with genre Sun, tags "Jazz, Élan" and city Noël.
    st.genre = words[(i * 7) % 16];
    st.tags = std::string(words[(i * 3) % 16]) + ", " + words[(i * 5) % 16];
    st.city = words[(i * 11) % 16];
    st.country = "Land";
    // Stations 200 apart share a popularity, so each value from 0 to 199 occurs seven or eight
    // times and the order among equals is really put to the test.
    st.popularity = (i * 37) % 200;
    st.streams.push_back({formats[i % 5], "http://127.0.0.1:9/" + std::to_string(i)});
    stations.push_back(std::move(st));
  }
  // Both engines get the same records in the same order, which matters because insertion order is
  // the last tie-break. next starts from 0 again for each store.
  for (directory::Store* store : {sqlite.get(), postgres.get()}) {
    size_t next = 0;
    store->writeStations([&]() -> const directory::StationRecord* {
      return next < stations.size() ? &stations[next++] : nullptr;
    });
  }
  // The stations' public ids, in the order a search gave them.
  const auto found = [](directory::Store& store, const std::string& text,
                        std::vector<std::string> formats, int size) {
    directory::ListRequest request;
    request.formats = std::move(formats);
    request.size = size;
    std::vector<std::string> ids;
    for (const std::string& json :
         store.stationJson(store.search(directory::searchWords(text), request)))
      ids.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(json))
                        .object()[QLatin1String("id")]
                        .toString()
                        .toStdString());
    return ids;
  };
  // Short prefixes, upper case, accents given and left out, several words, numbers, and "xyz",
  // which occurs in no station.
  const char* const queries[] = {"r",         "ra",        "radio",   "RADIO c",      "cafe",
                                 "CAFÉ jazz", "el",        "elan",    "uber",         "über s",
                                 "sun",       "sunrise f", "noel",    "fm 1",         "1",
                                 "kiss me",   "zur",       "metro o", "night noel 4", "xyz"};
  // Counts the ids compared, because two engines that both found nothing would agree as well.
  size_t compared = 0;
  for (const char* q : queries) {
    // The small sizes matter most: when a list is cut at 7, a different order among equals changes
    // which stations are in it. No station has "wma", so a format that matches nothing is covered
    // too.
    for (const auto& [fs, size] : {std::pair<std::vector<std::string>, int>{{}, 400},
                                   {{"mp3", "aac"}, 400},
                                   {{"flac"}, 50},
                                   {{"web", "mp3", "wma", "aac", "ogg"}, 7}}) {
      const auto expected = found(*sqlite, q, fs, size);
      compared += expected.size();
      EXPECT_EQ(found(*postgres, q, fs, size), expected)
          << q << " (" << fs.size() << " formats, size " << size << ")";
    }
  }
  EXPECT_GT(compared, 5000u) << "the searches found next to nothing to compare";
}

// PostgreSQL stopped while requests keep coming, then started again.
TEST(DirectoryFailover, AnOutageGetsQuick503sAndTheServiceComesBackByItself) {
  // A cluster of its own: stopping the shared one would fail other tests.
  QTemporaryDir state;
  // Declared after its directory, so it is destroyed first, while its files are still there.
  PostgresCluster pg(state.path());
  ASSERT_TRUE(pg.ok()) << qPrintable(pg.error());
  const QString name = pg.createDatabase();
  ASSERT_FALSE(name.isEmpty()) << qPrintable(pg.error());
  DirectoryServer server;
  DirectoryServer::Options o;
  o.database = pg.uri(name);
  o.databasePassword = pg.password();
  ASSERT_TRUE(server.start(o)) << qPrintable(server.error());
  httplib::Client setup = server.client();
  const std::string token =
      tokenOf(setup.Post("/user/login", DirectoryServer::keyed(),
                         httplib::MultipartFormDataItems{{"device", "DEVICE-F", "", ""}}));
  // Written before the outage; the last check of the test expects to find it again.
  ASSERT_EQ(addFavorite(setup, token, "demo-aurora")->status, 200);

  // What is asked while the server stops or starts may go either way, and
  // for a second after it stopped a list may still come from the instance's
  // cache (the catalogue version is read at most once a second).
  enum Phase { Before, Stopping, JustDown, Down, Starting, Up };
  std::atomic<int> phase{Before};
  std::atomic<bool> stop{false};
  // What the load threads saw in one phase. badBodies also counts requests without an answer and
  // any status other than 200 and 503.
  struct Seen {
    std::map<int, int> statuses;  // status → count (-1: no answer)
    long long slowestMs = 0;
    int badBodies = 0;
  };
  std::mutex seenMutex;
  std::map<int, Seen> seen;  // by phase; guarded by seenMutex
  std::vector<std::thread> load;
  for (int k = 0; k < 4; ++k) {
    // Even threads ask for favourites and odd ones search, back to back until told to stop, so
    // both kinds of request are under way whenever the phase changes.
    load.emplace_back([&, k] {
      httplib::Client c = server.client();
      while (!stop) {
        // Read before the request goes out, so an answer is filed under the phase in which it was
        // asked for, even if it arrives in the next.
        const int p = phase;
        const auto start = Clock::now();
        const httplib::Result r =
            k % 2 ? c.Get("/search/sun", DirectoryServer::keyed())
                  : c.Get("/user/favorites?token=" + token, DirectoryServer::keyed());
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const int status = r ? r->status : -1;
        // A 200 must be whole; a 503 must be the service's JSON error.
        const QJsonObject json = jsonOf(r);
        const bool good = status == 200 ? json[QLatin1String("description")] == QLatin1String("ok")
                          : status == 503 ? json[QLatin1String("error")][QLatin1String("code")] ==
                                                QLatin1String("unavailable")
                                          : false;
        // Taken after the request is over, so a slow answer in one thread does not hold up the
        // others.
        std::lock_guard lock(seenMutex);
        Seen& s = seen[p];
        ++s.statuses[status];
        s.slowestMs = std::max(s.slowestMs, ms);
        if (!good) ++s.badBodies;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Set before the server is told to stop, and changed to JustDown after it has stopped. Requests
  // caught in between are then not held to the stricter checks of Before or Down.
  phase = Stopping;
  ASSERT_TRUE(pg.stopServer()) << qPrintable(pg.error());
  phase = JustDown;
  // The second in which a cached list may still be served, and 200 ms more. From Down on, a 200
  // counts as an error.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  phase = Down;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // A write during the outage is refused whole.
  httplib::Client writer = server.client();
  // Drift Live must be missing from the final list: a 503 here has to mean that nothing was
  // stored.
  const httplib::Result refusedWrite = addFavorite(writer, token, "demo-drift");
  ASSERT_TRUE(refusedWrite);
  EXPECT_EQ(refusedWrite->status, 503);
  EXPECT_EQ(writer.Get("/health")->status, 503);
  phase = Starting;
  ASSERT_TRUE(pg.startServer()) << qPrintable(pg.error());
  // Connections come back by themselves: within a few seconds every answer is right.
  const auto back = Clock::now();
  int health = 0;
  // Asks every 50 ms for at most ten seconds. If the service does not come back, health keeps the
  // last status seen, or -1, for the failed check to show.
  while (Clock::now() - back < std::chrono::seconds(10)) {
    const auto r = writer.Get("/health");
    health = r ? r->status : -1;
    if (health == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(health, 200);
  // Requests sent in these 300 ms still count as Starting, where a 503 is allowed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  phase = Up;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stop = true;
  for (std::thread& t : load) t.join();

  EXPECT_TRUE(server.process().running()) << "the service itself never restarted";
  // Locked after the joins: a load thread waiting for this mutex could not finish, and join would
  // wait for it for ever.
  std::lock_guard lock(seenMutex);
  for (const auto& [p, s] : seen) {
    // Holds in every phase, Stopping and Starting included: which of the two statuses comes may
    // vary there, but the answer must be whole.
    EXPECT_EQ(s.badBodies, 0) << "phase " << p;
    EXPECT_EQ(s.statuses.count(-1), 0u) << "phase " << p << ": a request got no answer";
    EXPECT_LT(s.slowestMs, 2500) << "phase " << p << ": an answer took that long";
  }
  EXPECT_EQ(seen[Before].statuses.size(), 1u) << "only 200s before";
  EXPECT_GT(seen[Down].statuses[503], 0);
  // Uses count because indexing with 200 would itself put an entry into the map.
  EXPECT_EQ(seen[Down].statuses.count(200), 0u);
  EXPECT_GT(seen[Up].statuses[200], 0);
  // The line above has made sure of an entry for 200, so a size of one leaves no room for any
  // other status.
  EXPECT_EQ(seen[Up].statuses.size(), 1u) << "only 200s after";
  EXPECT_EQ(names(writer.Get("/user/favorites?token=" + token, DirectoryServer::keyed())),
            std::vector<std::string>{"Aurora Classics"})
      << "what was written before is there, what was refused during is not";
}

}  // namespace
