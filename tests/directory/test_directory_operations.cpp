// The data store's directory operations against the real velmora-directory
// (and, where the request itself is under test, a recording HTTP server).
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "DirectoryServer.h"
#include "HttpTestServer.h"
#include "ReaderHarness.h"
#include "directory/DataStore.h"
#include "directory/VelmoraAPIClient.h"
#include "platform/Preferences.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Runs the store's operations end to end, first against the real directory service and then
// against a server that only records what it is sent. Operations starts the service and opens a
// store on it, and its helpers wait for the callbacks and return a plain result. Opening again on
// the same folder plays the next launch, and stopping the service shows what is answered from
// files or the cache. Operations that need a session token must follow a login.
QStringList namesOf(const StationList& list) {
  QStringList out;
  for (const StationRef& s : list) out << s->mainText;
  return out;
}

// The store is declared last and so destroyed first, before the client and preferences it was
// built on.
struct Operations : testing::Test {
  DirectoryServer directory;
  QTemporaryDir dir;
  std::unique_ptr<VelmoraAPIClient> client;
  std::unique_ptr<Preferences> prefs;
  std::unique_ptr<DataStore> store;

  void SetUp() override {
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without a service.
    ASSERT_TRUE(directory.start()) << qPrintable(directory.error());
    open(QUrl(directory.url()));
  }
  // A store as a fresh launch makes it, on the same files and preferences.
  void open(const QUrl& base) {
    // Pending writes must reach the disk before the new store reads the same files. The old store
    // then has to go before the client and preferences it uses are replaced by the lines below.
    if (store) store->waitForWrites();
    store.reset();
    client = std::make_unique<VelmoraAPIClient>(base, QLatin1String(DirectoryServer::kKey));
    prefs = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.conf")));
    store = std::make_unique<DataStore>(dir.path(), *client, *prefs);
  }
  // True only if the success callback ran; a refusal and a timeout both give false. Both callbacks
  // set done, so a refusal does not have to wait for the time limit.
  bool login() {
    bool done = false, ok = false;
    store->loginUserWithSuccess([&] { done = ok = true; }, [&](const QString&) { done = true; });
    return spinUntil([&] { return done; }) && ok;
  }
  bool favorites() {
    bool done = false, ok = false;
    store->getFavoritesWithSuccess([&] { done = ok = true; }, [&](const QString&) { done = true; });
    return spinUntil([&] { return done; }) && ok;
  }
  // A failure is reported as a test failure here and gives back an empty list. It still sets done,
  // so the caller continues at once.
  StationList search(const QString& text) {
    StationList found;
    bool done = false;
    store->searchStationsWithText(
        text,
        [&](const StationList& list) {
          found = list;
          done = true;
        },
        [&](const QString& e) {
          ADD_FAILURE() << qPrintable(e);
          done = true;
        });
    EXPECT_TRUE(spinUntil([&] { return done; }));
    return found;
  }
};

TEST_F(Operations, LocalStationsComeFromTheFilesFirstThenFromTheService) {
  // Keeps the flag of each success call in order: true for the lists read from files, false for
  // the service's answer.
  QList<bool> calls;
  bool failed = false;
  store->getLocalStationsWithSuccess([&](bool fromFiles) { calls << fromFiles; },
                                     [&](const QString&) { failed = true; });
  // Checked without running the event loop in between, so the first callback has to come from
  // inside the call itself.
  EXPECT_EQ(calls, QList<bool>{true}) << "at once, before any network traffic";
  EXPECT_TRUE(store->localStations().isEmpty()) << "first launch: no files";
  ASSERT_TRUE(spinUntil([&] { return calls.size() == 2; }));
  EXPECT_FALSE(calls[1]);
  EXPECT_FALSE(failed);
  EXPECT_EQ(store->localStations().size(), 12);
  // There are no favourites yet, so the display list holds just the local stations.
  EXPECT_EQ(store->stationsForDisplay().size(), 12);

  // The next launch shows what the file kept, even with the service gone.
  directory.stop();
  // The new store starts with empty memory and the service is down, so the twelve stations below
  // can only come from the file. Opening also waits for the old store's writes, which makes that
  // file complete.
  open(QUrl(directory.url()));
  calls.clear();
  store->getLocalStationsWithSuccess([&](bool fromFiles) { calls << fromFiles; },
                                     [&](const QString&) { failed = true; });
  EXPECT_EQ(calls, QList<bool>{true});
  EXPECT_EQ(store->localStations().size(), 12);
  ASSERT_TRUE(spinUntil([&] { return failed; }));
  // The service's part ends in the failure callback only; there is no second success call with old
  // data.
  EXPECT_EQ(calls.size(), 1);
  EXPECT_EQ(store->localStations().size(), 12) << "a failure keeps the lists from the files";
}

TEST_F(Operations, SearchesAreCachedPerExactText) {
  // The service ignores letter case when it matches, but the store's cache does not, as the end of
  // this test shows.
  EXPECT_EQ(namesOf(search(QStringLiteral("sun"))),
            (QStringList{QStringLiteral("Sunrise FM"), QStringLiteral("Sunrise FM Plus")}));
  EXPECT_TRUE(store->hasCachedKey(QStringLiteral("search_sun")));
  directory.stop();  // a cached text needs no service
  bool called = false;
  // The event loop does not run before the check below, so the callback has to be called directly
  // with the cached list.
  store->searchStationsWithText(QStringLiteral("sun"),
                                [&](const StationList& list) { called = list.size() == 2; }, {});
  EXPECT_TRUE(called) << "answered from the cache before the call returns";

  bool failed = false;
  // "Sun" has no cache entry of its own, so the store has to ask the stopped service and fails.
  store->searchStationsWithText(
      QStringLiteral("Sun"), [](const StationList&) {}, [&](const QString&) { failed = true; });
  ASSERT_TRUE(spinUntil([&] { return failed; })) << "another letter case is another text";
  EXPECT_FALSE(store->hasCachedKey(QStringLiteral("search_Sun"))) << "a failure caches nothing";
}

TEST_F(Operations, LoginFetchesTheTokenAndThenTheTexts) {
  EXPECT_TRUE(store->sessionToken().isEmpty());
  ASSERT_TRUE(login());
  // The exact length guards against a token that was cut short or wrapped in something else.
  EXPECT_EQ(store->sessionToken().size(), 64);
  // Nothing is waited for after login, so its success callback must come only once the texts have
  // arrived as well.
  EXPECT_EQ(store->textForKey(QStringLiteral("latest_version")).toString(),
            QStringLiteral("9.8.7"));
  EXPECT_EQ(store->textForKey(QStringLiteral("download_url")).toString(),
            QStringLiteral("https://example.org/velmora"));
}

TEST_F(Operations, FavouritesChangeLocallyAtOnceAndTheServicesListWins) {
  ASSERT_TRUE(login());
  auto named = [&](const char* id, const char* name) {
    auto s = std::make_shared<StationObject>();
    s->stationId = QLatin1String(id);
    s->mainText = QString::fromUtf8(name);
    return s;
  };
  // These calls take no callbacks. The local list changes at once, while the requests to the
  // service go out in the background.
  store->addFavorite(named("demo-sunrise", "Sunrise FM"));
  store->addFavorite(named("demo-aurora", "Aurora Classics"));
  store->addFavorite(named("demo-meadow", "Meadow FM"));
  // Added as Sunrise, Aurora, Meadow but listed alphabetically by name.
  EXPECT_EQ(namesOf(store->favorites()),
            (QStringList{QStringLiteral("Aurora Classics"), QStringLiteral("Meadow FM"),
                         QStringLiteral("Sunrise FM")}));
  EXPECT_EQ(namesOf(store->stationsForDisplay()).first(), QStringLiteral("Aurora Classics"))
      << "the display list is rebuilt at once";
  // Passes a new object, not the one that was added, so the favourite has to be found by its
  // contents.
  store->removeFavorite(named("demo-meadow", "Meadow FM"));
  EXPECT_EQ(store->favorites().size(), 2);
  // Sent in the order made: the removal never overtakes the addition.

  // One the service does not hold: kept locally until the next fetch.
  store->addFavorite(named("no-such-station", "AAA Unknown"));
  EXPECT_EQ(store->favorites().first()->mainText, QStringLiteral("AAA Unknown"));
  // The condition is never true, so this simply runs the event loop for the full 500 milliseconds.
  // Fetching the list sooner could miss changes still on their way.
  spinUntil([] { return false; }, 500);  // let the requests land
  ASSERT_TRUE(favorites());
  // The fetched list replaces the local one: the unknown station disappears, and Meadow stays away
  // because its removal reached the service after its addition.
  EXPECT_EQ(namesOf(store->favorites()),
            (QStringList{QStringLiteral("Aurora Classics"), QStringLiteral("Sunrise FM")}));

  // And the file holds the service's list for the next launch.
  open(QUrl(directory.url()));
  // Both callbacks may be left empty. The favourites are compared right after the call, before any
  // network answer can arrive, so they come from the file.
  store->getLocalStationsWithSuccess({}, {});
  EXPECT_EQ(namesOf(store->favorites()),
            (QStringList{QStringLiteral("Aurora Classics"), QStringLiteral("Sunrise FM")}));
}

TEST_F(Operations, RequestsAndContactUpdateTheLastAddressOnlyOnSuccess) {
  auto contact = [&](const QString& email) {
    bool done = false, ok = false;
    store->sendContactusWithEmail(
        email, QStringLiteral("Hello"), [&] { done = ok = true; },
        [&](const QString&) { done = true; });
    EXPECT_TRUE(spinUntil([&] { return done; }));
    return ok;
  };
  // The address must be remembered only after the service accepts the message, so this refused
  // attempt may not leave it behind.
  EXPECT_FALSE(contact(QStringLiteral("early@example.org"))) << "no login, no token: refused";
  EXPECT_TRUE(store->lastEmail().isEmpty());
  ASSERT_TRUE(login());
  EXPECT_TRUE(contact(QStringLiteral("me@example.org")));
  EXPECT_EQ(store->lastEmail(), QStringLiteral("me@example.org"));

  bool done = false, ok = false;
  // A station request updates the same remembered address as a contact message, replacing the one
  // stored above.
  store->sendRequestWithStationName(
      QStringLiteral("Radio Nowhere"), QStringLiteral("please"), QStringLiteral("you@example.org"),
      [&] { done = ok = true; }, [&](const QString&) { done = true; });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(store->lastEmail(), QStringLiteral("you@example.org"));

  directory.stop();
  // The service is gone, so the call fails and the previous address has to survive.
  EXPECT_FALSE(contact(QStringLiteral("late@example.org")));
  EXPECT_EQ(store->lastEmail(), QStringLiteral("you@example.org"));
}

// The requests themselves, as a recording server sees them.
TEST(OperationRequests, PathsQueriesAndFormsAreAsTheServiceExpects) {
  HttpTestServer server;
  // An empty station list is still a successful search, and its result is cached like any other.
  server.json(QStringLiteral("/search/.*"), R"({"description":"ok","response":{"stations":[]}})");
  server.json(
      QStringLiteral("/texts"),
      R"({"description":"ok","response":[{"name":"a","value":"1"},{"name":"a","value":"2"}]})");
  server.json(QStringLiteral("/log/.*"), R"({"description":"ok","response":{}})");
  QTemporaryDir dir;
  VelmoraAPIClient client(QUrl(server.url(QStringLiteral("/"))), QStringLiteral("Key123"));
  Preferences prefs(dir.filePath(QStringLiteral("p.conf")));
  DataStore store(dir.path(), client, prefs);

  bool found = false;
  // The text has a slash and a space. It must travel as a single encoded path segment, since a
  // bare slash would split it into two, while the cache key keeps the text as typed.
  store.searchStationsWithText(QStringLiteral("AC/DC live"),
                               [&](const StationList&) { found = true; }, {});
  ASSERT_TRUE(spinUntil([&] { return found; }));
  EXPECT_TRUE(store.hasCachedKey(QStringLiteral("search_AC/DC live")));

  bool texts = false;
  store.getTextsWithSuccess([&] { texts = true; }, {});
  ASSERT_TRUE(spinUntil([&] { return texts; }));
  EXPECT_EQ(store.textForKey(QStringLiteral("a")).toString(), QStringLiteral("2"))
      << "the later wins";

  Stream stream;
  stream.streamId = QStringLiteral("17");
  // This call offers no callback, so the test watches the server's request count to learn that the
  // report has arrived.
  store.reportStream(stream, false);
  ASSERT_TRUE(spinUntil([&] { return server.count(QStringLiteral("/log/17")) == 1; }));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The target is the raw request line, before any decoding, which is the only place where %2F can
  // be told from a real slash.
  EXPECT_EQ(seen[0].target.section(QLatin1Char('?'), 0, 0),
            QStringLiteral("/search/AC%2FDC%20live"));
  // Compares decoded values, so the check does not depend on how the commas were written.
  const QUrlQuery query(seen[0].target.section(QLatin1Char('?'), 1));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("format"), QUrl::FullyDecoded),
            QStringLiteral("web,mp3,wma,aac,ogg"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("size"), QUrl::FullyDecoded),
            QStringLiteral("400"));
  EXPECT_EQ(seen[1].form.value(QStringLiteral("areas")), QByteArray("vlmac"));
  // Comparing the whole target also proves that no further query parameter is sent.
  EXPECT_EQ(seen[2].target, QStringLiteral("/log/17?success=false"));
  EXPECT_FALSE(seen[2].target.contains(QLatin1String("token"))) << "no login yet: no token at all";
}

}  // namespace
