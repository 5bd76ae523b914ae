// The data store, its decoding and the directory client, against a real
// HTTP server on loopback.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "HttpTestServer.h"
#include "ReaderHarness.h"
#include "directory/DataStore.h"
#include "directory/VelmoraAPIClient.h"
#include "platform/KeyedArchive.h"
#include "platform/Preferences.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Checks what the data store makes of the service's answers and what it keeps between launches,
// together with the expiring cache and a few helpers. Tests on Fixture get a fresh folder, server,
// client, preferences and store each; they either hand JSON straight to the decoder or register
// answers and wait for a callback. A restart is played by destroying the store, which finishes its
// writes, and building another on the same folder. The plain tests at the end need no server, and
// the last of them works on the process-wide store.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// The member order is load-bearing. The client needs the server's address, the preferences need
// the folder, and the store needs client and preferences; destruction runs in reverse, so the
// store goes while the others still exist.
struct Fixture : testing::Test {
  QTemporaryDir dir;
  HttpTestServer server;
  VelmoraAPIClient client{QUrl(server.url(QStringLiteral("/"))), QStringLiteral("Key123")};
  Preferences prefs{dir.filePath(QStringLiteral("velmora.conf"))};
  // Held by pointer so that a test can destroy it early to imitate a restart.
  std::unique_ptr<DataStore> store =
      std::make_unique<DataStore>(dir.filePath(QStringLiteral("data")), client, prefs);
  // Runs after the members are built, so the store is constructed before its folder exists. The
  // folder only has to be there before the first write.
  void SetUp() override { QDir().mkpath(dir.filePath(QStringLiteral("data"))); }
  // Sets nothing but the name, which is enough for the tests on merging because the store
  // recognises the same station by name.
  StationRef named(const QString& name) {
    auto s = std::make_shared<StationObject>();
    s->mainText = name;
    return s;
  }
};

}  // namespace

TEST_F(Fixture, DecodesStationListsWithTheNullAndLengthRules) {
  const StationList list = store->parseStationList(parse(R"({"response":{"stations":[
    {"name":"A","genre":"Jazz","description":"123456789012345678901234567890","city":"Lyon","country":"France","id":"1"},
    {"name":"B","genre":"Jazz","description":"12345678901234567890123456789012345","city":"","country":"Spain"},
    {"name":"C","genre":"Rock","description":null,"city":null,"country":"Peru","thumbnail":null},
    {"name":"D","genre":null,"description":null,"country":null},
    {"name":"E","genre":"Pop","description":""},
    {"name":"A","genre":"Duplicate"},
    {"genre":"Nameless"},
    {"genre":"Nameless"}
  ]}})"));
  // Eight entries give seven stations: the second "A" is dropped as a duplicate, while the two
  // entries without a name do not count as duplicates of each other.
  ASSERT_EQ(list.size(), 7);
  // The description is the genre, a comma and a space, then the text. "Jazz, " plus 30 characters
  // makes 36 and is kept; plus 35 makes 41, so only the genre remains. A null text also leaves the
  // genre alone, but an empty one still yields "Pop, ". An empty or null city is left out of the
  // location without a stray comma.
  const struct {
    QString desc;
    QString location;
  } expected[] = {
      {QStringLiteral("Jazz, 123456789012345678901234567890"),
       QStringLiteral("Lyon, France")},                   // 36 characters
      {QStringLiteral("Jazz"), QStringLiteral("Spain")},  // 41 would be too long
      {QStringLiteral("Rock"), QStringLiteral("Peru")},
      {QString(), QString()},
      {QStringLiteral("Pop, "), QString()},
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list[i]->desc, expected[i].desc) << i;
    // QString treats null and empty as equal, so the comparison above cannot tell them apart. This
    // line pins that station D, with neither genre nor text, has a null description.
    EXPECT_EQ(list[i]->desc.isNull(), expected[i].desc.isNull()) << i;
    EXPECT_EQ(list[i]->locationDescription, expected[i].location) << i;
  }
  EXPECT_EQ(list[0]->subText, QStringLiteral("Jazz"));
  EXPECT_EQ(list[0]->stationGenre, QStringLiteral("Jazz"))
      << "the first of two same-named stations wins";
  EXPECT_TRUE(list[2]->thumbNail.isNull());
  // An unset optional means the details were never loaded, which differs from a station known to
  // have no streams.
  EXPECT_FALSE(list[0]->streams.has_value());
  EXPECT_TRUE(list[5]->mainText.isNull() && list[6]->mainText.isNull())
      << "nameless stations all stay";
  // An answer without a station list, or without any response, decodes to an empty list and not to
  // an error.
  EXPECT_TRUE(store->parseStationList(parse(R"({"response":{}})")).isEmpty());
  EXPECT_TRUE(store->parseStationList(parse(R"({"description":"ok"})")).isEmpty());
}

TEST_F(Fixture, DisplayListPutsFavouritesFirstOnce) {
  store->setFavorites({named(QStringLiteral("Fav")), named(QStringLiteral("Both"))});
  store->setLocalStations({named(QStringLiteral("Both")), named(QStringLiteral("Local"))});
  // Merges the two lists set above into the display list, so both have to be in place first.
  store->prepareStationsForDisplay();
  QStringList names;
  for (const auto& s : store->stationsForDisplay()) names << s->mainText;
  EXPECT_EQ(names,
            (QStringList{QStringLiteral("Fav"), QStringLiteral("Both"), QStringLiteral("Local")}));
  // Compares pointers: of the two "Both" objects the one from the favourites must be shown, so
  // that changes to it are seen in both lists.
  EXPECT_EQ(store->stationsForDisplay()[1], store->favorites()[1])
      << "the favourite's own instance";
}

TEST_F(Fixture, FillsStationDetailsOrReportsTheFailure) {
  server.json(QStringLiteral("/station/full"), R"({"description":"ok","response":{"station":{
    "fullDescription":"","shortDescription":"Short text","twitter":null,
    "streams":[{"id":"1","format":"web","status":"ok","link":"http://w"},{"id":"2","format":"mp3","status":null,"link":"http://m"}]}}})");
  server.json(
      QStringLiteral("/station/bare"),
      R"({"description":"ok","response":{"station":{"fullDescription":null,"shortDescription":null}}})");
  // This answer is well-formed JSON, but its description is not "ok" and it holds no station, so
  // it has to count as a failure.
  server.json(QStringLiteral("/station/refused"), R"({"description":"not found","response":{}})");
  server.json(QStringLiteral("/station/html"), "<html></html>", 200, "text/html");
  const struct {
    const char* id;
    // The id "missing" has no registered answer. A station whose descriptions are null and whose
    // streams are absent, as in "bare", is still a success.
    bool ok;
  } cases[] = {
      {"full", true}, {"bare", true}, {"refused", false}, {"html", false}, {"missing", false}};
  for (const auto& c : cases) {
    auto s = named(QStringLiteral("S"));
    s->stationId = QString::fromLatin1(c.id);
    s->desc = QStringLiteral("kept");
    // Counters rather than flags, so that a callback that ran twice, or both running, would show
    // up in the checks below.
    int successes = 0;
    int failures = 0;
    store->fillStationDataForStation(
        s, [&] { ++successes; }, [&] { ++failures; });
    ASSERT_TRUE(spinUntil([&] { return successes + failures > 0; })) << c.id;
    EXPECT_EQ(successes, c.ok ? 1 : 0) << c.id;
    EXPECT_EQ(failures, c.ok ? 0 : 1) << c.id;
    // The short description came from the station list, and loading details must leave it alone
    // whether the request succeeds or fails.
    EXPECT_EQ(s->desc, QStringLiteral("kept"));
    if (!c.ok) {
      // After a failure the streams stay unset, so the station still reads as not loaded instead
      // of as having none.
      EXPECT_FALSE(s->streams.has_value()) << c.id;
    }
  }
  const auto seen = server.requests();
  // The accepted formats travel as one query value, with the commas between them encoded as %2C.
  EXPECT_TRUE(seen.front().target.contains(QLatin1String("format=web%2Cmp3%2Cwma%2Caac%2Cogg")))
      << qPrintable(seen.front().target);

  auto full = named(QStringLiteral("Full"));
  full->stationId = QStringLiteral("full");
  bool done = false;
  store->fillStationDataForStation(full, [&] { done = true; }, {});
  ASSERT_TRUE(spinUntil([&] { return done; }));
  // The full description in the answer is empty, so the short one takes its place. For "bare"
  // below both are null and the field stays null.
  EXPECT_EQ(full->fullDescription, QStringLiteral("Short text"));
  EXPECT_TRUE(full->twitter.isNull());
  ASSERT_EQ(full->streams->size(), 2);
  EXPECT_TRUE(full->streams->at(0)->isWebStream());
  // A stream with a null status is kept, and the streams stay in the order of the answer.
  EXPECT_TRUE(full->streams->at(1)->status.isNull());

  auto bare = named(QStringLiteral("Bare"));
  bare->stationId = QStringLiteral("bare");
  done = false;
  store->fillStationDataForStation(bare, [&] { done = true; }, {});
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_TRUE(bare->fullDescription.isNull());
  ASSERT_TRUE(bare->streams.has_value()) << "no streams in the answer: an empty list";
  EXPECT_TRUE(bare->streams->isEmpty());
}

TEST_F(Fixture, FilesSurviveARestartAndQuickSavesKeepTheLast) {
  EXPECT_EQ(store->lastStation(), nullptr) << "first launch: no last station";
  // A file that was never written gives no value, unlike the saved empty list checked at the end.
  EXPECT_FALSE(store->loadStationsArrayFromFile(store->favoritesFilePath()).has_value());

  auto played = named(QStringLiteral("Played"));
  auto mp3 = std::make_shared<Stream>();
  mp3->url = QStringLiteral("http://m");
  played->streams = QList<StreamRef>{mp3};
  played->twitter = QStringLiteral("handle");
  store->setLastStation(played);
  store->setFavorites({named(QStringLiteral("First"))});
  store->saveFavorites();
  // Two saves in quick succession go to the same file, and the later list must be the one left on
  // disk, whatever the timing of the writes.
  store->setFavorites({named(QStringLiteral("Second")), named(QStringLiteral("Third"))});
  store->saveFavorites();
  store->setFavorites({});  // changing the list after asking changes nothing written
  store->saveStations({}, store->localStationsFilePath());
  store.reset();  // a restart: pending writes finish first

  // Built on the same folder but with empty memory, so the lists checked below can only have come
  // from the files.
  DataStore again(dir.filePath(QStringLiteral("data")), client, prefs);
  const auto last = again.lastStation();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->mainText, QStringLiteral("Played"));
  EXPECT_EQ(last->twitter, QStringLiteral("handle"));
  ASSERT_EQ(last->streams->size(), 1);
  const auto favorites = again.loadStationsArrayFromFile(again.favoritesFilePath());
  ASSERT_TRUE(favorites);
  // One entry would mean that the first save won, and none that the list emptied after the save
  // was written.
  ASSERT_EQ(favorites->size(), 2);
  EXPECT_EQ(favorites->at(0)->mainText, QStringLiteral("Second"));
  const auto local = again.loadStationsArrayFromFile(again.localStationsFilePath());
  ASSERT_TRUE(local.has_value()) << "an empty list is a list, not absent";
  EXPECT_TRUE(local->isEmpty());
}

TEST_F(Fixture, WithoutAFolderNothingIsReadOrWritten) {
  // A plain file where the data folder's parent should be makes creating the folder impossible,
  // even for a user whom permissions would not stop.
  QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qputenv("XDG_DATA_HOME", blocker.fileName().toLocal8Bit());
  QString logged;
  // A Qt message handler is a plain function pointer, so the lambda cannot capture anything. The
  // static pointer gives it a way to reach the local string.
  static QString* sink = nullptr;
  sink = &logged;
  const auto previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& m) { *sink += m; });
  const QString folder = DataStore::applicationSupportDirectory();
  // Put back at once, because the handler writes to a string that lives only as long as this test.
  qInstallMessageHandler(previous);
  EXPECT_TRUE(folder.isEmpty());
  EXPECT_TRUE(
      logged.startsWith(QLatin1String("Unable to find or create application support directory:\n")))
      << qPrintable(logged);
  // An empty folder path switches storage off: saving does nothing and the file paths are empty
  // too, so nothing lands in the working directory.
  DataStore homeless(folder, client, prefs);
  homeless.setLastStation(named(QStringLiteral("x")));
  homeless.saveFavorites();
  homeless.waitForWrites();
  // Even the station set a moment ago is not returned, so there is no copy in memory standing in
  // for the file.
  EXPECT_EQ(homeless.lastStation(), nullptr);
  EXPECT_TRUE(homeless.lastStationpath().isEmpty());
}

TEST_F(Fixture, LastEmailAndCachedSearchKeys) {
  EXPECT_TRUE(store->lastEmail().isNull());
  store->updateLastEmail(QStringLiteral("me@example.org"));
  EXPECT_EQ(store->lastEmail(), QStringLiteral("me@example.org"));
  // A second Preferences object on the same file sees the address, so it was written at once and
  // not only when the first object is destroyed.
  EXPECT_EQ(Preferences(prefs.fileName()).stringForKey(QStringLiteral("lastEmail")),
            QStringLiteral("me@example.org"));
  EXPECT_FALSE(store->hasCachedKey(QStringLiteral("search_jazz")));
  store->dataCache().addObject(1, QStringLiteral("search_jazz"));
  EXPECT_TRUE(store->hasCachedKey(QStringLiteral("search_jazz")));
}

TEST(DataCache, TwoHoursToTheSecond) {
  QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  // The cache asks this function for the time, and the function reads the local variable, so the
  // test can move the clock without waiting.
  DataCache cache([&] { return now; });
  cache.addObject(QStringLiteral("fresh"), QStringLiteral("a"));
  // One second short of the 7200 an entry lives; the next step goes one second past it.
  now = now.addSecs(7199);
  EXPECT_EQ(cache.getObjectWithKey(QStringLiteral("a")).toString(), QStringLiteral("fresh"));
  now = now.addSecs(2);  // 7201 seconds
  EXPECT_TRUE(cache.containsObjectWithKey(QStringLiteral("a"))) << "expired, but not looked up yet";
  // Looking up an expired entry returns an invalid value and also removes it, which is why the
  // containment check changes from true to false.
  EXPECT_FALSE(cache.getObjectWithKey(QStringLiteral("a")).isValid());
  EXPECT_FALSE(cache.containsObjectWithKey(QStringLiteral("a")));
  cache.addObject(1, QStringLiteral("b"));
  now = now.addSecs(7000);
  cache.addObject(2, QStringLiteral("b"));  // replacing restarts its two hours
  now = now.addSecs(7000);
  // The first value is 14000 seconds old by now, but its replacement only 7000, so it is still
  // valid.
  EXPECT_EQ(cache.getObjectWithKey(QStringLiteral("b")).toInt(), 2);

  // Entries nobody looks up again go when they expire.
  for (int i = 0; i < 100; ++i) cache.addObject(i, QStringLiteral("search_%1").arg(i));
  now = now.addSecs(7201);
  // Adding an entry sweeps out the expired ones. The hundred searches and the older "b" all go,
  // which leaves only the new one.
  cache.addObject(0, QStringLiteral("new"));
  EXPECT_EQ(cache.size(), 1);
}

TEST(Helpers, EmailTestAndHexadecimal) {
  const struct {
    // The part before the last @ is loose and may hold spaces or another @. The domain is strict:
    // it needs a dot, at least two characters after the last one, no hyphen and no trailing space.
    const char* address;
    bool valid;
  } cases[] = {{"a@b.cd", true},          {"first.last+tag@mail.example.org", true},
               {"a b@example.org", true}, {"x@y@example.org", true},
               {"a@b.c", false},          {"a@localhost", false},
               {"a@my-host.org", false},  {"@example.org", false},
               {"a@example.org ", false}};
  for (const auto& c : cases)
    EXPECT_EQ(isValidEmail(QString::fromUtf8(c.address)), c.valid) << c.address;
  // The explicit length is needed because the first byte is zero and would end a C string. Each
  // byte gives two lowercase digits, with leading zeros kept.
  EXPECT_EQ(hexadecimalString(QByteArray("\x00\xab\x0f", 3)), QStringLiteral("00ab0f"));
  EXPECT_EQ(hexadecimalString({}), QString());
}

TEST(StationObject, IsFavoriteByNameInTheSharedStore) {
  // This store is one object for the whole process, so what is set here would be visible to later
  // tests. The last line empties the favourites again.
  DataStore& shared = DataStore::sharedInstance();
  auto favorite = std::make_shared<StationObject>();
  favorite->mainText = QStringLiteral("Loved FM");
  shared.setFavorites({favorite});
  // Encoding and decoding makes a separate object, so a match cannot rest on comparing pointers.
  const auto copy = StationObject::decode(favorite->encode());  // another instance, same name
  EXPECT_NE(copy.get(), favorite.get());
  EXPECT_TRUE(shared.isFavorite(*copy));
  auto other = std::make_shared<StationObject>();
  // The name comparison is case-sensitive.
  other->mainText = QStringLiteral("loved fm");
  EXPECT_FALSE(shared.isFavorite(*other));
  shared.setFavorites({});
}
