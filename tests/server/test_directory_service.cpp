// velmora-directory over HTTP on loopback: the requests Velmora's own client
// sends, every key path it reads, access, and bad input; each with the
// database in an SQLite file and in PostgreSQL.
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "Accounts.h"
#include "Database.h"
#include "DirectoryServer.h"
#include "PostgresCluster.h"
#include "ReaderHarness.h"
#include "Store.h"
#include "directory/DataStore.h"
#include "directory/VelmoraAPIClient.h"
#include "platform/Preferences.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// The macro is a string literal, so the compiler joins it with the path that follows. Many tests
// below rest on exact names, ids and counts in this catalogue: an added station with an MP3
// stream, for instance, would turn the expected 17 local stations into 18.
const QString kFixture =
    QStringLiteral(VELMORA_SOURCE_DIR "/tests/server/fixtures/radio-browser-small.json");
// The size of 400 is far above what the fixture holds, so no list is cut short by it and a count
// speaks for the whole catalogue. FLAC is not among the formats, which is why the one FLAC station
// is missing from the counts.
const VelmoraAPIClient::Params kLocalFormats = {
    {QStringLiteral("format"), QStringLiteral("mp3,wma,aac,ogg,web")},
    {QStringLiteral("size"), QStringLiteral("400")}};
const VelmoraAPIClient::Params kSearchFormats = {
    {QStringLiteral("format"), QStringLiteral("web,mp3,wma,aac,ogg")},
    {QStringLiteral("size"), QStringLiteral("400")}};

// Filled by the client's callbacks. An answer that never comes leaves both flags false, so a test
// that checks only ok takes a timeout for a failure and not for a success.
struct Answer {
  bool done = false;
  bool ok = false;
  QJsonObject json;
  QString error;
};

// A request without a response and a body that is not a JSON object both give an empty object.
// Lookups in it then yield empty strings and arrays, so the caller's comparison fails with its own
// message instead of a null result being dereferenced.
QJsonObject jsonOf(const httplib::Result& r) {
  return r ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject();
}

// Keeps the order of the answer, since several tests check the ranking. An error answer has no
// stations key and gives an empty list too, so a test that expects no stations has to check ok as
// well to tell the two apart.
QStringList names(const QJsonObject& listAnswer) {
  QStringList out;
  for (const QJsonValue& s :
       listAnswer[QLatin1String("response")][QLatin1String("stations")].toArray())
    out << s[QLatin1String("name")].toString();
  return out;
}

enum class Backend { Sqlite, Postgres };

// Becomes the last part of each test's name, such as
// Backends/Directory.StopsCleanlyOnSigterm/SQLite, so a failure shows which engine it belongs to
// and a filter can pick one engine.
std::string backendName(const testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
}

// Each test gets a fresh fixture with its own server process and client, and in PostgreSQL a
// database of its own. Whether pgDatabase is empty is what the helpers go by to choose the engine,
// so it must be set before the first startWith and left alone afterwards.
struct Directory : testing::TestWithParam<Backend> {
  DirectoryServer server;
  std::unique_ptr<VelmoraAPIClient> client;
  QString pgDatabase;  // PostgreSQL: this test's own database

  // A fatal failure here makes GoogleTest skip the test's body, so the tests can take the database
  // name for granted.
  void SetUp() override {
    if (GetParam() == Backend::Postgres) {
      PostgresCluster& pg = PostgresCluster::shared();
      ASSERT_TRUE(pg.ok()) << qPrintable(pg.error());
      pgDatabase = pg.createDatabase();
      ASSERT_FALSE(pgDatabase.isEmpty()) << qPrintable(pg.error());
    }
    startWith({});
  }

  // SetUp has already started a plain service, so a test that needs other settings calls this
  // again and gets a restarted one. In PostgreSQL the restart uses the same database. The
  // assertion leaves only this function: on a failed start the calling test goes on, with the
  // failure recorded.
  void startWith(const QString& extraService) {
    DirectoryServer::Options o;
    o.importFile = kFixture;
    o.extraService = extraService;
    // Without a PostgreSQL database both options keep their defaults, and the test runs on the
    // SQLite file that server.dbPath() names.
    if (!pgDatabase.isEmpty()) {
      o.database = PostgresCluster::shared().uri(pgDatabase);
      o.databasePassword = PostgresCluster::shared().password();
    }
    server.stop();
    ASSERT_TRUE(server.start(o)) << qPrintable(server.error());
    // The client is built anew because it takes the address when it is constructed, and a
    // restarted server may have another one. For the same reason an httplib client must be fetched
    // after the last startWith.
    client = std::make_unique<VelmoraAPIClient>(QUrl(server.url()),
                                                QLatin1String(DirectoryServer::kKey));
  }

  // The service's database, opened in this process as the service opens it.
  std::unique_ptr<directory::Store> store() {
    // The password is passed apart from the database's address and is empty for SQLite, which has
    // none.
    return directory::openStore(
        server.database().toStdString(),
        pgDatabase.isEmpty() ? std::string() : PostgresCluster::shared().password().toStdString());
  }
  // The one value a query gives, asked in each engine's words.
  std::string scalar(const char* sqlite, const QString& postgres) {
    // Both wordings must give the same text for the same rows, so a query that joins several rows
    // has to fix their order itself. SQLite joins with group_concat over a sorted subquery,
    // PostgreSQL with string_agg and its own ORDER BY.
    if (!pgDatabase.isEmpty()) {
      bool ok = false;
      const QString out = PostgresCluster::shared().psql(pgDatabase, postgres, &ok);
      EXPECT_TRUE(ok) << qPrintable(out);
      return out.toStdString();
    }
    directory::Database db(server.dbPath().toStdString());
    directory::Query q = db.connection().query(sqlite);
    // A query without a row gives "?", which matches none of the expected texts, so a missing row
    // shows up as a failed comparison.
    return q.step() ? q.text(0) : std::string("?");
  }

  // Takes the answer by reference because the callbacks write into that very object; a copy would
  // never become done. The copy is made on return, once the callback has run. A timeout is
  // recorded as a failure but does not end the test.
  Answer wait(Answer& a) {
    EXPECT_TRUE(spinUntil([&] { return a.done; }));
    return a;
  }
  // Sets all four fields at once, in the order done, ok, json, error. A response that is valid
  // JSON but not an object ends up as an empty object with ok still true.
  auto success(Answer& a) {
    return [&a](const QJsonValue& v) { a = {true, true, v.toObject(), {}}; };
  }
  auto failure(Answer& a) {
    return [&a](const QString& e) { a = {true, false, {}, e}; };
  }
  // The callbacks hold a reference to the local answer, so the wait has to come before the return.
  // This turns the client's asynchronous call into a plain function, which lets the tests state
  // their requests in order.
  Answer get(const QString& path, const VelmoraAPIClient::Params& params = {}) {
    Answer a;
    client->get(path, params, success(a), failure(a));
    return wait(a);
  }
  Answer post(const QString& path, const VelmoraAPIClient::Params& params) {
    Answer a;
    client->postMultipart(path, params, success(a), failure(a));
    return wait(a);
  }
  Answer del(const QString& path, const VelmoraAPIClient::Params& params) {
    Answer a;
    client->deleteResource(path, params, success(a), failure(a));
    return wait(a);
  }
  // Follows response, session, token through the answer. A refused login gives an empty string and
  // a recorded failure, but the test goes on, so the requests after it may fail as well.
  QString login(const QString& device) {
    const Answer a = post(QStringLiteral("user/login"), {{QStringLiteral("device"), device}});
    EXPECT_TRUE(a.ok) << qPrintable(a.error);
    return a.json[QLatin1String("response")][QLatin1String("session")][QLatin1String("token")]
        .toString();
  }
  // Encodes everything but unreserved characters, the slash included: "sun/rise" becomes
  // "sun%2Frise" and stays one path segment. Text outside ASCII is encoded from its UTF-8 bytes.
  static QString segment(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
  }
};

TEST_P(Directory, ListAnswersCarryEveryKeyTheClientReads) {
  const QString token = login(QStringLiteral("DEVICE-A"));
  // The favourites list would be empty without this, and the check below demands at least one
  // station in each list.
  ASSERT_TRUE(post(QStringLiteral("user/favorites/new"),
                   {{QStringLiteral("id"), QStringLiteral("demo-lakeside")},
                    {QStringLiteral("token"), token}})
                  .ok);
  // The three requests are sent while the array is being built, in the order written, so the
  // favourite above must already be stored. The favourites answer is used again below as lists[2];
  // a new entry belongs after it.
  const struct {
    const char* what;
    Answer answer;
  } lists[] = {
      {"local", get(QStringLiteral("local"), kLocalFormats)},
      {"search", get(QStringLiteral("search/") + segment(QStringLiteral("a")), kSearchFormats)},
      {"favorites", get(QStringLiteral("/user/favorites"), {{QStringLiteral("token"), token}})},
  };
  for (const auto& l : lists) {
    ASSERT_TRUE(l.answer.ok) << l.what << ": " << qPrintable(l.answer.error);
    EXPECT_EQ(l.answer.json[QLatin1String("description")].toString(), QStringLiteral("ok"))
        << l.what;
    const QJsonArray stations =
        l.answer.json[QLatin1String("response")][QLatin1String("stations")].toArray();
    ASSERT_FALSE(stations.isEmpty()) << l.what;
    for (const QJsonValue& s : stations) {
      for (const char* key : {"name", "genre", "description", "id", "websiteURL", "frequency",
                              "thumbnail", "city", "country"}) {
        const QJsonValue v = s[QLatin1String(key)];
        // A key that is absent reads as undefined, which is neither a string nor null. A station
        // may therefore have no value for a key, but it must still carry the key.
        EXPECT_TRUE(v.isString() || v.isNull()) << l.what << " station lacks " << key;
      }
      // The id may not be null or empty, unlike the other values: the requests for details and for
      // favourites name a station by it.
      EXPECT_FALSE(s[QLatin1String("id")].toString().isEmpty()) << l.what;
    }
  }
  // And Velmora decodes them as it should.
  QTemporaryDir dir;
  Preferences prefs(dir.filePath(QStringLiteral("p.conf")));
  DataStore store(dir.path(), *client, prefs);
  const StationList favorites = store.parseStationList(lists[2].answer.json);
  // Must be fatal, because the lines after it read the first element.
  ASSERT_EQ(favorites.size(), 1);
  EXPECT_EQ(favorites[0]->mainText, QStringLiteral("Lakeside Ambient"));
  EXPECT_EQ(favorites[0]->locationDescription, QStringLiteral("Bled, Slovenia"));
  EXPECT_EQ(favorites[0]->desc, QStringLiteral("Ambient, Waves on a quiet shore"));
}

TEST_P(Directory, VelmorasDataStoreFillsStationDetailsFromIt) {
  QTemporaryDir dir;
  Preferences prefs(dir.filePath(QStringLiteral("p.conf")));
  DataStore store(dir.path(), *client, prefs);
  // The store fills this object in place, so the test keeps its own shared pointer and reads the
  // result from it after the callback. Only the id and the name are set beforehand, as for a
  // station taken from a list.
  auto station = std::make_shared<StationObject>();
  station->mainText = QStringLiteral("Sunrise FM Plus");
  station->stationId = QStringLiteral("demo-sunrise-hq");
  bool filled = false;
  // No failure callback is given here. If the request fails, filled stays false and the wait below
  // runs out, which fails the test.
  store.fillStationDataForStation(station, [&] { filled = true; }, {});
  ASSERT_TRUE(spinUntil([&] { return filled; }));
  EXPECT_EQ(station->fullDescription,
            QStringLiteral("The Sunrise FM programme, offered in two formats."));
  // Asks for a null string and not merely an empty one, since QString tells them apart: a station
  // without the value must not come out as having an empty one.
  EXPECT_TRUE(station->twitter.isNull());
  // Both streams are expected, AAC before MP3, and the index checks below depend on that order.
  // The size is asserted first so that at(1) exists.
  ASSERT_EQ(station->streams->size(), 2);
  EXPECT_EQ(station->streams->at(0)->url, QStringLiteral("http://127.0.0.1:8000/belltower.aac"));
  EXPECT_EQ(station->streams->at(0)->format, QStringLiteral("aac"));
  EXPECT_EQ(station->streams->at(1)->url, QStringLiteral("http://127.0.0.1:8000/sunrise.mp3"));
  EXPECT_EQ(station->streams->at(1)->status, QStringLiteral("ok"));
  EXPECT_FALSE(station->streams->at(1)->streamId.isEmpty());

  bool failed = false;
  auto unknown = std::make_shared<StationObject>();
  // The slash and the space make this id a check of the path encoding as well. Whatever the
  // service is asked for, the store has to end in the failure callback and not leave the caller
  // waiting.
  unknown->stationId = QStringLiteral("no/such station");
  store.fillStationDataForStation(unknown, {}, [&] { failed = true; });
  ASSERT_TRUE(spinUntil([&] { return failed; }));
}

TEST_P(Directory, DetailsFilterStreamsByTheFormatsAsked) {
  const Answer web = get(QStringLiteral("station/demo-garden"), kSearchFormats);
  ASSERT_TRUE(web.ok);
  const QJsonObject station =
      web.json[QLatin1String("response")][QLatin1String("station")].toObject();
  // Asks only whether the keys are there; a null value passes. The stream itself is checked by
  // value below.
  for (const char* key : {"fullDescription", "shortDescription", "twitter", "streams"})
    EXPECT_TRUE(station.contains(QLatin1String(key))) << key;
  const QJsonObject stream = station[QLatin1String("streams")].toArray().at(0).toObject();
  EXPECT_EQ(stream[QLatin1String("format")].toString(), QStringLiteral("web"));
  EXPECT_EQ(stream[QLatin1String("link")].toString(),
            QStringLiteral("http://127.0.0.1:8001/web/garden.html"));

  // The same station gave two streams, AAC and MP3, in the test before. With only mp3 asked for,
  // one must be left, so the filter works on the streams within a station and not just on the
  // stations in a list.
  const Answer mp3Only = get(QStringLiteral("station/demo-sunrise-hq"),
                             {{QStringLiteral("format"), QStringLiteral("mp3")}});
  const QJsonArray streams =
      mp3Only.json[QLatin1String("response")][QLatin1String("station")][QLatin1String("streams")]
          .toArray();
  ASSERT_EQ(streams.size(), 1);
  EXPECT_EQ(streams.at(0)[QLatin1String("format")].toString(), QStringLiteral("mp3"));
}

TEST_P(Directory, TextsLoginAndFavouritesRoundTrip) {
  const Answer texts =
      post(QStringLiteral("texts"), {{QStringLiteral("areas"), QStringLiteral("vlmac")}});
  ASSERT_TRUE(texts.ok) << qPrintable(texts.error);
  // Collects the name and value pairs by name, so the order in which the service lists its texts
  // does not matter.
  QMap<QString, QString> byName;
  for (const QJsonValue& t : texts.json[QLatin1String("response")].toArray())
    byName[t[QLatin1String("name")].toString()] = t[QLatin1String("value")].toString();
  EXPECT_EQ(byName.value(QStringLiteral("latest_version")), QStringLiteral("9.8.7"));
  EXPECT_EQ(byName.value(QStringLiteral("download_url")),
            QStringLiteral("https://example.org/velmora"));

  const QString token = login(QStringLiteral("DEVICE-A"));
  // In hexadecimal, for example, each character carries four bits, so 32 characters are 32 × 4 =
  // 128 bits.
  EXPECT_GE(token.size(), 32) << "at least 128 bits";
  // The second login must also leave the first token valid: everything below still uses the first
  // one.
  EXPECT_NE(login(QStringLiteral("DEVICE-A")), token) << "every login a fresh token";

  // The third request repeats the first. It has to succeed like the others and add nothing, so
  // three requests leave two favourites, as the list below shows.
  for (const char* id : {"demo-sunrise", "demo-drift", "demo-sunrise"})
    EXPECT_TRUE(post(QStringLiteral("user/favorites/new"),
                     {{QStringLiteral("id"), QLatin1String(id)}, {QStringLiteral("token"), token}})
                    .ok);
  const VelmoraAPIClient::Params withToken = {{QStringLiteral("token"), token}};
  EXPECT_EQ(names(get(QStringLiteral("/user/favorites"), withToken).json),
            (QStringList{QStringLiteral("Drift Live"), QStringLiteral("Sunrise FM")}));
  EXPECT_TRUE(del(QStringLiteral("/user/favorites/demo-sunrise"), withToken).ok);
  EXPECT_EQ(names(get(QStringLiteral("/user/favorites"), withToken).json),
            QStringList{QStringLiteral("Drift Live")});
  // The request is the same as the one that succeeded above. Removing is thus not silently
  // repeatable: once the favourite is gone, a second removal is an error.
  EXPECT_FALSE(del(QStringLiteral("/user/favorites/demo-sunrise"), withToken).ok)
      << "a favourite the device does not hold";

  EXPECT_TRUE(post(QStringLiteral("user/report"),
                   {{QStringLiteral("station_name"), QStringLiteral("Radio Nowhere")},
                    {QStringLiteral("remark"), QStringLiteral("please add")},
                    {QStringLiteral("email"), QStringLiteral("a@b.cd")},
                    {QStringLiteral("report"), QStringLiteral("STATION_ADD")},
                    {QStringLiteral("token"), token}})
                  .ok);
  // The message has letters outside ASCII, so the multipart form has to carry UTF-8 for the
  // service to accept it.
  EXPECT_TRUE(
      post(QStringLiteral("user/contact"), {{QStringLiteral("email"), QStringLiteral("a@b.cd")},
                                            {QStringLiteral("message"), QStringLiteral("Grüße")},
                                            {QStringLiteral("token"), token}})
          .ok);
}

// The region comes from the Accept-Language header. The cases cover a region in the first entry,
// one found only in a later entry, the form with an underscore, a region without stations, and an
// empty header.
TEST_P(Directory, LocalStationsFollowTheLanguageRegion) {
  startWith(QStringLiteral("default_country = FR"));
  // Fetched after the restart above, so it talks to the service that has the default country. The
  // language header is set by hand here, which is why the test goes round Velmora's own client.
  httplib::Client http = server.client();
  // In "en;q=1.0, de_DE;q=0.9" the preferred entry names no region, so the search goes on to the
  // second, and Germany's one station is expected. The lower weight does not rule it out.
  const struct {
    const char* acceptLanguage;
    const char* first;
    int count;  // -1: most popular overall
  } cases[] = {
      {"en-GB;q=1.0, en;q=0.9", "Thames Rock", 1},
      {"de-DE", "Isar Welle", 1},
      {"en;q=1.0, de_DE;q=0.9", "Isar Welle", 1},
      {"pt-BR", "Radio Café Lyon", 1},  // no Brazilian stations: the configured default
      {"", "Radio Café Lyon", 1},
  };
  for (const auto& c : cases) {
    auto r = http.Get("/local?format=mp3,wma,aac,ogg,web&size=400",
                      DirectoryServer::keyed({{"Accept-Language", c.acceptLanguage}}));
    ASSERT_TRUE(r) << c.acceptLanguage;
    const QStringList got = names(jsonOf(r));
    // Fatal, because the next check takes the first element, which an empty list does not have.
    ASSERT_EQ(got.size(), c.count)
        << c.acceptLanguage << ": " << qPrintable(got.join(QLatin1String(", ")));
    EXPECT_EQ(got.front(), QString::fromUtf8(c.first)) << c.acceptLanguage;
  }
  startWith({});
  // The service was restarted without a default, so this asks server for a new client and does not
  // reuse the one above. The size of 3 keeps the answer to the top of the popularity order, and
  // its order is checked too.
  auto r = server.client().Get("/local?format=mp3,wma,aac,ogg,web&size=3",
                               DirectoryServer::keyed({{"Accept-Language", "pt-BR"}}));
  EXPECT_EQ(names(jsonOf(r)),
            (QStringList{QStringLiteral("Sunrise FM"), QStringLiteral("Lakeside Ambient"),
                         QStringLiteral("Bell Tower Radio")}))
      << "no region, no default: the most popular overall";
}

// Covers the beginnings of words, letter case, accents, tags and regions, the order of the hits,
// and characters that mean something to SQL or to a full-text query. Texts with nothing to search
// for must give an empty list and not an error.
TEST_P(Directory, SearchIsPrefixFriendlyRankedAndTakesTextLiterally) {
  const struct {
    QString text;
    const char* format;
    QStringList expected;  // in order; empty: no stations
  } cases[] = {
      {QStringLiteral("sun"),
       "web,mp3,wma,aac,ogg",
       {QStringLiteral("Sunrise FM"), QStringLiteral("Sunrise FM Plus")}},
      // The name that starts with the words as typed comes before one whose genre holds "p".
      {QStringLiteral("SUNRISE fm p"),
       "web,mp3,wma,aac,ogg",
       {QStringLiteral("Sunrise FM Plus"), QStringLiteral("Sunrise FM")}},
      {QStringLiteral("cafe"), "web,mp3,wma,aac,ogg", {QStringLiteral("Radio Café Lyon")}},
      {QStringLiteral("chans"),
       "web,mp3,wma,aac,ogg",
       {QStringLiteral("Radio Café Lyon")}},  // a tag
      {QStringLiteral("bavar"),
       "web,mp3,wma,aac,ogg",
       {QStringLiteral("Isar Welle")}},    // the region
      {QStringLiteral("old"), "mp3", {}},  // its only stream is WMA
      {QStringLiteral("old"), "wma", {QStringLiteral("Old Windows Radio")}},
      {QStringLiteral("drop table"),
       "web,mp3,wma,aac,ogg",
       {QStringLiteral("Robert'); DROP TABLE stations;-- FM")}},
      {QStringLiteral("\"rock\" OR NEAR(x y) * ^ :"), "web,mp3,wma,aac,ogg", {}},
      {QStringLiteral("sun/rise"), "web,mp3,wma,aac,ogg", {}},  // a slash is one segment: two words
      {QStringLiteral(""), "web,mp3,wma,aac,ogg", {}},
      {QStringLiteral("  --  "), "web,mp3,wma,aac,ogg", {}},
  };
  // The text with OR and NEAR must find nothing, although "rock" alone finds Thames Rock: were OR
  // taken as an operator, that station would turn up. Checking ok first keeps a syntax error in
  // the query from passing as an empty result.
  for (const auto& c : cases) {
    const Answer a = get(QStringLiteral("search/") + segment(c.text),
                         {{QStringLiteral("format"), QLatin1String(c.format)},
                          {QStringLiteral("size"), QStringLiteral("400")}});
    ASSERT_TRUE(a.ok) << qPrintable(c.text) << ": " << qPrintable(a.error);
    EXPECT_EQ(names(a.json), c.expected) << qPrintable(c.text);
  }
  // Only the first hit is checked, so other stations may match as well as long as the one with the
  // word in its name leads.
  EXPECT_EQ(names(get(QStringLiteral("search/rock"), kSearchFormats).json).first(),
            QStringLiteral("Thames Rock"));
  // No format is given here, so the parameter may be left out, and the size alone cuts the list to
  // two.
  EXPECT_EQ(
      names(get(QStringLiteral("search/a"), {{QStringLiteral("size"), QStringLiteral("2")}}).json)
          .size(),
      2);
  // The stations table is still whole after all that (all but the FLAC station).
  EXPECT_EQ(names(get(QStringLiteral("local"), kLocalFormats).json).size(), 17);
}

// Runs the import as a separate command on the database that the service has open. A broken file
// must leave the catalogue as it was, and a whole one must show up in the running service without
// a restart.
TEST_P(Directory, AnImportThatFailsHalfwayChangesNothingWhileItServes) {
  // A good entry first, then the fault: read entry by entry, the good one
  // must not stay behind either.
  QTemporaryDir dir;
  const QString bad = dir.filePath(QStringLiteral("bad.json"));
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The text breaks off after the second name's colon, so the first entry is complete while the
  // document as a whole is not valid JSON.
  f.write(
      R"([{"stationuuid": "new-1", "name": "Zyxwvut", "url": "http://new.example/s", "codec": "MP3"},
              {"stationuuid": "new-2", "name": )");
  // Closing writes out what is still buffered; the command is another process and reads the file
  // from disk.
  f.close();
  QString out;
  EXPECT_NE(
      server.runCommand({QStringLiteral("import"), QStringLiteral("--radio-browser"), bad}, &out),
      0);
  // The entry new-1 has an MP3 stream, so had it been kept the list would show 18. The details and
  // the search are asked too, because each reads the catalogue by another request.
  EXPECT_EQ(names(get(QStringLiteral("local"), kLocalFormats).json).size(), 17);
  EXPECT_FALSE(get(QStringLiteral("station/new-1"), kSearchFormats).ok);
  EXPECT_TRUE(names(get(QStringLiteral("search/zyxwvut"), kSearchFormats).json).isEmpty());

  // Whole, the same entry is there at once.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Opening with WriteOnly has emptied the file, so this replaces the broken text and does not
  // follow it.
  f.write(
      R"([{"stationuuid": "new-1", "name": "Zyxwvut", "url": "http://new.example/s", "codec": "MP3"}])");
  f.close();
  ASSERT_EQ(
      server.runCommand({QStringLiteral("import"), QStringLiteral("--radio-browser"), bad}, &out),
      0)
      << qPrintable(out);
  // The list caches follow a new catalogue within a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(names(get(QStringLiteral("search/zyxwvut"), kSearchFormats).json),
            QStringList{QStringLiteral("Zyxwvut")});
}

TEST_P(Directory, PlayReportsMarkAStreamFailingOnlyFromManyListenersAndOkAgain) {
  // Every request comes from loopback. With this setting the service goes by the X-Forwarded-For
  // header, which lets one test play several listeners.
  startWith(QStringLiteral("trust_forwarded_for = true"));
  // Fetches the station anew on each call, so it shows the stream's state after the latest report.
  // An answer without streams gives an empty object, and the status then reads as an empty string.
  auto streamOf = [&](const QString& station) {
    const Answer a = get(QStringLiteral("station/") + station, kSearchFormats);
    return a.json[QLatin1String("response")][QLatin1String("station")][QLatin1String("streams")]
        .toArray()
        .at(0)
        .toObject();
  };
  const QString id = streamOf(QStringLiteral("demo-sunrise"))[QLatin1String("id")].toString();
  httplib::Client from = server.client();
  // The zeros go in front of the number: with the id 7 and "00" the path is /log/007. A request
  // without any response gives -1, which equals no HTTP status and so fails the caller's check.
  const auto failedFrom = [&](const char* address, const std::string& zeros = {}) {
    auto r = from.Get("/log/" + zeros + id.toStdString() + "?success=false",
                      DirectoryServer::keyed({{"X-Forwarded-For", address}}));
    return r ? r->status : -1;
  };
  const auto status = [&] {
    return streamOf(QStringLiteral("demo-sunrise"))[QLatin1String("status")].toString();
  };
  // One listener (or one attacker) reporting again and again counts once.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(failedFrom("198.51.100.1"), 200) << i;
  // Written with leading zeros, it is still the same stream.
  for (const char* zeros : {"0", "00", "000"}) ASSERT_EQ(failedFrom("198.51.100.1", zeros), 200);
  // By now there have been eight failure reports, five plain and three with zeros, all from one
  // address. They count as one listener, so the stream is still ok.
  EXPECT_EQ(status(), QStringLiteral("ok"));
  // So does an IPv6 subscriber hopping through its /64.
  ASSERT_EQ(failedFrom("2001:db8:5:5::1"), 200);
  // The two addresses share their first 64 bits, 2001:db8:5:5, and differ only after them, so they
  // add one listener and not two.
  ASSERT_EQ(failedFrom("2001:db8:5:5::2"), 200);
  EXPECT_EQ(status(), QStringLiteral("ok")) << "two listeners so far";
  // Ten reports have come from two listeners so far. This eleventh is the first from a third one,
  // and that tips the status.
  ASSERT_EQ(failedFrom("203.0.113.9"), 200);
  EXPECT_EQ(status(), QStringLiteral("failing")) << "three listeners";

  // A single report of success is enough to clear the state that took three listeners to set.
  ASSERT_TRUE(
      get(QStringLiteral("log/") + id, {{QStringLiteral("success"), QStringLiteral("true")}}).ok);
  EXPECT_EQ(streamOf(QStringLiteral("demo-sunrise"))[QLatin1String("status")].toString(),
            QStringLiteral("ok"));

  httplib::Client http = server.client();
  // An id that names no stream is answered with 404, whether it is an unused number or no number
  // at all. With a valid id the fault lies in the success value, missing or neither true nor
  // false, and the answer is 400.
  const struct {
    std::string target;
    int status;
  } bad[] = {{"/log/999999?success=true", 404},
             {"/log/abc?success=true", 404},
             {"/log/" + id.toStdString() + "?success=maybe", 400},
             {"/log/" + id.toStdString(), 400}};
  for (const auto& b : bad) {
    auto r = http.Get(b.target, DirectoryServer::keyed());
    ASSERT_TRUE(r) << b.target;
    EXPECT_EQ(r->status, b.status) << b.target;
    EXPECT_EQ(jsonOf(r)[QLatin1String("description")].toString(), QStringLiteral("error"))
        << b.target;
  }
}

TEST_P(Directory, AccessNeedsAKeyAndTheDevicesOwnToken) {
  httplib::Client http = server.client();
  // A key has to match in full: one that is cut short is refused like a wrong one. Both configured
  // keys are accepted side by side.
  const struct {
    const char* what;
    httplib::Headers headers;
    int status;
  } keys[] = {
      {"no key", {}, 401},
      {"a wrong key", {{"api-key", "VelmoraTestKey0123456789abcdX"}}, 401},
      {"a prefix of the key", {{"api-key", "VelmoraTestKey"}}, 401},
      {"the first key", {{"api-key", DirectoryServer::kKey}}, 200},
      {"the second key", {{"api-key", DirectoryServer::kOtherKey}}, 200},
  };
  for (const auto& k : keys) {
    auto r = http.Get("/local", k.headers);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
    // Checked for refusals as well as for successes, since a client parses both as JSON.
    EXPECT_TRUE(r->get_header_value("Content-Type").starts_with("application/json")) << k.what;
    if (k.status == 401) {
      EXPECT_EQ(jsonOf(r)[QLatin1String("error")][QLatin1String("code")].toString(),
                QStringLiteral("unauthorized"));
    }
  }

  const QString a = login(QStringLiteral("DEVICE-A"));
  const QString b = login(QStringLiteral("DEVICE-B"));
  ASSERT_TRUE(
      post(QStringLiteral("user/favorites/new"),
           {{QStringLiteral("id"), QStringLiteral("demo-aurora")}, {QStringLiteral("token"), a}})
          .ok);
  EXPECT_TRUE(
      names(get(QStringLiteral("/user/favorites"), {{QStringLiteral("token"), b}}).json).isEmpty())
      << "B sees none of A's favourites";
  // B's own token is valid, so this fails because B does not hold the favourite. The list read
  // with A's token afterwards shows that A's entry was not touched.
  EXPECT_FALSE(
      del(QStringLiteral("/user/favorites/demo-aurora"), {{QStringLiteral("token"), b}}).ok);
  EXPECT_EQ(names(get(QStringLiteral("/user/favorites"), {{QStringLiteral("token"), a}}).json),
            QStringList{QStringLiteral("Aurora Classics")});

  {  // A's sessions run out.
    // The block closes this second connection to the database before the requests below are sent.
    // The service has to see the change made from outside, so it cannot go by a session it
    // remembers from A's login alone.
    const std::unique_ptr<directory::Store> db = store();
    directory::Accounts(*db, 3600).expireAllSessionsOf("DEVICE-A");
  }
  // All four must give the same status and the same code, so the answer does not tell whether a
  // token was once valid. The expired one is A's, which worked a few lines above.
  const struct {
    const char* what;
    std::string target;
  } tokens[] = {
      {"no token", "/user/favorites"},
      {"an empty token", "/user/favorites?token="},
      {"a made-up token", "/user/favorites?token=" + std::string(64, 'a')},
      {"an expired token", "/user/favorites?token=" + a.toStdString()},
  };
  for (const auto& t : tokens) {
    auto r = http.Get(t.target, DirectoryServer::keyed());
    ASSERT_TRUE(r) << t.what;
    EXPECT_EQ(r->status, 401) << t.what;
    EXPECT_EQ(jsonOf(r)[QLatin1String("error")][QLatin1String("code")].toString(),
              QStringLiteral("unauthorized"))
        << t.what;
  }
  // The key is right and the form is complete; only the token is missing. The key alone must not
  // be enough to send a message.
  const Answer noToken =
      post(QStringLiteral("user/contact"), {{QStringLiteral("email"), QStringLiteral("a@b.cd")},
                                            {QStringLiteral("message"), QStringLiteral("hi")}});
  EXPECT_FALSE(noToken.ok) << "before any login the service refuses";
}

TEST_P(Directory, BadInputGetsAClearJsonErrorAndLosesNothing) {
  const QString token = login(QStringLiteral("DEVICE-A"));
  ASSERT_TRUE(post(QStringLiteral("user/favorites/new"),
                   {{QStringLiteral("id"), QStringLiteral("demo-meadow")},
                    {QStringLiteral("token"), token}})
                  .ok);
  httplib::Client http = server.client();
  // 70 × 1024 = 71,680 bytes, against a limit of 64 × 1024 = 65,536.
  const std::string big(70 * 1024, 'x');
  // The part has its header and a value, but the closing line --XYZ-- never comes. The service
  // must refuse the form and not take "abc" for the device.
  const std::string brokenMultipart =
      "--XYZ\r\nContent-Disposition: form-data; name=\"device\"\r\n\r\nabc";
  // Each request is wrapped in a function and sent only inside the loop, so the check for lost
  // data can run after every single one. The functions capture by reference, so the client, the
  // token and the bodies have to stay declared before the table.
  const struct {
    const char* what;
    std::function<httplib::Result()> send;
    int status;
  } cases[] = {
      {"a body over 64 KiB",
       [&] { return http.Post("/user/contact", DirectoryServer::keyed(), big, "text/plain"); },
       413},
      {"a broken multipart body",
       [&] {
         return http.Post("/user/login", DirectoryServer::keyed(), brokenMultipart,
                          "multipart/form-data; boundary=XYZ");
       },
       400},
      {"a boundary of one character, which the form reader cannot use",
       [&] {
         return http.Post(
             "/user/login", DirectoryServer::keyed(),
             "--B\r\nContent-Disposition: form-data; name=\"device\"\r\n\r\nabc\r\n--B--",
             "multipart/form-data; boundary=B");
       },
       400},
      {"an unknown path", [&] { return http.Get("/stations/all", DirectoryServer::keyed()); }, 404},
      {"a known path, another method", [&] { return http.Get("/texts", DirectoryServer::keyed()); },
       405},
      {"DELETE on the list", [&] { return http.Delete("/local", DirectoryServer::keyed()); }, 405},
      {"an unknown station", [&] { return http.Get("/station/nope", DirectoryServer::keyed()); },
       404},
      {"a search text of 101 characters",
       [&] { return http.Get("/search/" + std::string(101, 'a'), DirectoryServer::keyed()); }, 400},
      {"invalid UTF-8 in the search text",
       [&] { return http.Get("/search/ab%FF%FE", DirectoryServer::keyed()); }, 400},
      {"a broken escape", [&] { return http.Get("/search/ab%G1", DirectoryServer::keyed()); }, 400},
      {"a size that is no number",
       [&] { return http.Get("/local?size=lots", DirectoryServer::keyed()); }, 400},
      {"a login without a device",
       [&] {
         return http.Post("/user/login", DirectoryServer::keyed(),
                          httplib::MultipartFormDataItems{});
       },
       400},
      {"a device identifier with odd characters",
       [&] {
         return http.Post("/user/login", DirectoryServer::keyed(),
                          httplib::MultipartFormDataItems{{"device", "a b;c", "", ""}});
       },
       400},
      {"a favourite of an unknown station",
       [&] {
         return http.Post("/user/favorites/new", DirectoryServer::keyed(),
                          httplib::MultipartFormDataItems{{"id", "nope", "", ""},
                                                          {"token", token.toStdString(), "", ""}});
       },
       404},
  };
  // The status alone is not enough: each refusal must also be JSON with "error" as its description
  // and a message that is not empty. The favourite stored at the start is then read back through a
  // new client, so the check does not depend on the connection the bad request used.
  for (const auto& c : cases) {
    const httplib::Result r = c.send();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    const QJsonObject json = jsonOf(r);
    EXPECT_EQ(json[QLatin1String("description")].toString(), QStringLiteral("error"))
        << c.what << ": " << r->body;
    EXPECT_FALSE(json[QLatin1String("error")][QLatin1String("message")].toString().isEmpty())
        << c.what;
    // Still serving, with everything it had.
    auto favorites = server.client().Get("/user/favorites?token=" + token.toStdString(),
                                         DirectoryServer::keyed());
    ASSERT_TRUE(favorites) << "after " << c.what;
    EXPECT_EQ(names(jsonOf(favorites)), QStringList{QStringLiteral("Meadow FM")})
        << "after " << c.what;
  }
  // An answer of 405 has to name the method that the path does take.
  auto texts = http.Get("/texts", DirectoryServer::keyed());
  EXPECT_EQ(texts->get_header_value("Allow"), "POST");
}

// Sends the same doubled field in both form encodings, which are parsed differently but must
// agree. The devices are called FIRST-A and FIRST-B so that the stored sessions show which
// encoding went wrong.
TEST_P(Directory, AFieldGivenTwiceKeepsItsFirstValue) {
  httplib::Client http = server.client();
  // The first pair spells out its type because the loop deduces the list's type from it; the
  // second, given in bare braces, is converted to that type.
  for (const auto& [body, type] :
       {std::pair<std::string, std::string>{"device=FIRST-A&device=SECOND",
                                            "application/x-www-form-urlencoded"},
        {"--XYZ\r\nContent-Disposition: form-data; name=\"device\"\r\n\r\nFIRST-B\r\n"
         "--XYZ\r\nContent-Disposition: form-data; name=\"device\"\r\n\r\nSECOND\r\n--XYZ--\r\n",
         "multipart/form-data; boundary=XYZ"}}) {
    auto r = http.Post("/user/login", DirectoryServer::keyed(), body, type.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
  }
  // Reads the sessions table itself, since the login answer is not checked for the device here.
  // The exact text also rules out a session for SECOND.
  EXPECT_EQ(scalar("SELECT group_concat(device, ' ') FROM "
                   "(SELECT device FROM sessions ORDER BY device)",
                   QStringLiteral("SELECT string_agg(device, ' ' ORDER BY device) FROM sessions")),
            "FIRST-A FIRST-B");
}

// With three a minute, three logins pass and the fourth is refused. The refusal has to say when to
// try again and carry a code of its own.
TEST_P(Directory, LoginReportAndContactAreLimitedPerAddress) {
  startWith(QStringLiteral("rate_limit_per_minute = 3"));
  httplib::Client http = server.client();
  auto loginStatus = [&] {
    auto r = http.Post("/user/login", DirectoryServer::keyed(),
                       httplib::MultipartFormDataItems{{"device", "D1", "", ""}});
    return r ? r->status : -1;
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loginStatus(), 200) << i;
  auto refused = http.Post("/user/login", DirectoryServer::keyed(),
                           httplib::MultipartFormDataItems{{"device", "D1", "", ""}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_FALSE(refused->get_header_value("Retry-After").empty());
  EXPECT_EQ(jsonOf(refused)[QLatin1String("error")][QLatin1String("code")].toString(),
            QStringLiteral("too_many_requests"));
  // No token is sent, so 401 is the answer of a request that got past the limit and failed at the
  // next check. Had the logins used up a shared allowance, it would be 429.
  auto contact = http.Post(
      "/user/contact", DirectoryServer::keyed(),
      httplib::MultipartFormDataItems{{"email", "a@b.cd", "", ""}, {"message", "hi", "", ""}});
  EXPECT_EQ(contact->status, 401) << "contact has its own allowance";
  EXPECT_EQ(http.Get("/local", DirectoryServer::keyed())->status, 200) << "lists are not limited";
}

// The exit code must be 0 within five seconds, so the service has to handle the signal and end by
// itself; a process that the signal kills would not pass.
TEST_P(Directory, StopsCleanlyOnSigterm) { EXPECT_EQ(server.process().stop(SIGTERM, 5000), 0); }

TEST_P(Directory, PlayReportsAreLimitedPerAddress) {
  startWith(QStringLiteral("play_logs_per_minute = 4"));
  httplib::Client http = server.client();
  int refused = 0;
  for (int i = 0; i < 6; ++i) {
    auto r = http.Get("/log/1?success=true", DirectoryServer::keyed());
    ASSERT_TRUE(r);
    // The comparison adds 1 for each refusal. Only the 429s count, so it does not matter whether
    // stream 1 exists. With six reports and an allowance of four, two are refused.
    refused += r->status == 429;
  }
  EXPECT_EQ(refused, 2);
}

TEST_P(Directory, FavouriteChangesAreLimitedPerAddressAcrossDevices) {
  // A burst of ten, then one change every six seconds.
  startWith(QStringLiteral("trust_forwarded_for = true\nfavorite_changes_per_minute = 10"));
  // The ids are read from the database and not written out, so the steps below can name stations
  // by index. PostgreSQL sorts with COLLATE "C", by bytes as SQLite does by default, so an index
  // means the same station in both.
  std::vector<std::string> ids;
  for (const QString& id :
       QString::fromStdString(
           scalar("SELECT group_concat(id, ' ') FROM "
                  "(SELECT id FROM stations WHERE id LIKE 'demo-%' ORDER BY id LIMIT 8)",
                  QStringLiteral("SELECT string_agg(id, ' ') FROM (SELECT id FROM stations "
                                 "WHERE id LIKE 'demo-%' ORDER BY id COLLATE \"C\" LIMIT 8) x")))
           .split(QLatin1Char(' '), Qt::SkipEmptyParts))
    ids.push_back(id.toStdString());
  // Fatal, because the steps use indexes up to 6.
  ASSERT_EQ(ids.size(), 8u);
  // Gives the whole table as "device:id" pairs sorted by device and then by id, for example "A:x
  // A:y B:x". The favourites hold a station's rowid, so the join is needed to get back to the ids.
  const auto favoriteRows = [&] {
    return scalar(
        "SELECT group_concat(device || ':' || id, ' ') FROM (SELECT f.device, s.id FROM favorites "
        "f JOIN stations s ON s.rowid = f.station ORDER BY f.device, s.id)",
        QStringLiteral("SELECT string_agg(f.device || ':' || s.id, ' ' ORDER BY f.device "
                       "COLLATE \"C\", s.id COLLATE \"C\") FROM favorites f JOIN stations s "
                       "ON s.rowid = f.station"));
  };

  httplib::Client http = server.client();
  const char* const home = "198.51.100.7";
  const char* const elsewhere = "203.0.113.8";
  // Hides the fixture's login within this test, because that one cannot set the forwarded address.
  // A failed login gives an empty token, which is caught below.
  const auto login = [&](const char* address, const char* device) {
    auto r = http.Post("/user/login", DirectoryServer::keyed({{"X-Forwarded-For", address}}),
                       httplib::MultipartFormDataItems{{"device", device, "", ""}});
    return jsonOf(r)[QLatin1String("response")][QLatin1String("session")][QLatin1String("token")]
        .toString()
        .toStdString();
  };
  // Two devices of one household, and one of another.
  std::map<std::string, std::pair<const char*, std::string>> devices;
  for (const auto& [name, address] :
       {std::pair<const char*, const char*>{"A", home}, {"B", home}, {"C", elsewhere}})
    devices[name] = {address, login(address, name)};
  for (const auto& [name, device] : devices) ASSERT_FALSE(device.second.empty()) << name;
  // Sends each change with the address its device logged in from. A removal carries the token in
  // the query, an addition carries it in the form.
  const auto change = [&](const std::string& device, bool add, size_t station) {
    const auto& [address, token] = devices.at(device);
    const httplib::Headers headers = DirectoryServer::keyed({{"X-Forwarded-For", address}});
    if (!add) return http.Delete("/user/favorites/" + ids[station] + "?token=" + token, headers);
    const httplib::MultipartFormDataItems form{{"id", ids[station], "", ""},
                                               {"token", token, "", ""}};
    return http.Post("/user/favorites/new", headers, form);
  };

  // The first ten steps use up the allowance of the shared address: five additions by A, four by B
  // and one removal by B. Removals thus count like additions, and the four refusals cover both
  // kinds from both devices. C shows that the count belongs to the address and not to the service
  // as a whole.
  const struct {
    const char* device;
    bool add;
    size_t station;
    int status;
  } steps[] = {
      // Ten changes from one address, shared by its two devices.
      {"A", true, 0, 200},
      {"A", true, 1, 200},
      {"A", true, 2, 200},
      {"A", true, 3, 200},
      {"A", true, 4, 200},
      {"B", true, 0, 200},
      {"B", true, 1, 200},
      {"B", true, 2, 200},
      {"B", true, 3, 200},
      {"B", false, 0, 200},
      // Then neither of them adds or removes another.
      {"A", true, 5, 429},
      {"B", false, 1, 429},
      {"B", true, 6, 429},
      {"A", false, 4, 429},
      // Another address is not held back.
      {"C", true, 5, 200},
      {"C", false, 5, 200},
  };
  int retryAfter = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    const httplib::Result r = change(s.device, s.add, s.station);
    ASSERT_TRUE(r) << "step " << i;
    EXPECT_EQ(r->status, s.status) << "step " << i << ": " << r->body;
    if (s.status == 429) {
      EXPECT_EQ(jsonOf(r)[QLatin1String("error")][QLatin1String("code")].toString(),
                QStringLiteral("too_many_requests"))
          << r->body;
      // Ten changes a minute make one every 60 / 10 = 6 seconds, so no wait may be longer than
      // that. The value of the last refusal is kept for the pause below.
      retryAfter = std::atoi(r->get_header_value("Retry-After").c_str());
      EXPECT_TRUE(retryAfter >= 1 && retryAfter <= 6) << r->get_header_value("Retry-After");
    }
  }
  // B's first station is missing because its removal was the tenth change. A's fifth and B's
  // second are still there because their removals were refused. C added and removed the same
  // station and leaves nothing.
  const std::string written = "A:" + ids[0] + " A:" + ids[1] + " A:" + ids[2] + " A:" + ids[3] +
                              " A:" + ids[4] + " B:" + ids[1] + " B:" + ids[2] + " B:" + ids[3];
  EXPECT_EQ(favoriteRows(), written) << "a refused change was carried out";

  // After its share of the minute the address may make one more change.
  std::this_thread::sleep_for(std::chrono::seconds(retryAfter) + std::chrono::milliseconds(300));
  // The pause above is the announced wait and a margin of 0.3 seconds. B makes this change and A
  // the refused one after it, so the regained share also belongs to the address and not to the
  // device.
  const httplib::Result again = change("B", true, 6);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
  const httplib::Result past = change("A", true, 5);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 429) << "one change, not a new burst";
  // Ids and devices are both in ascending order, so B's new entry sorts after all the others and
  // can simply be appended.
  EXPECT_EQ(favoriteRows(), written + " B:" + ids[6]);
}

TEST_P(Directory, TheAccessLogHasOneLinePerRequestAndNeverAToken) {
  startWith(QStringLiteral("access_log = true"));
  const QString token = login(QStringLiteral("D1"));
  ASSERT_FALSE(token.isEmpty());
  ASSERT_TRUE(get(QStringLiteral("user/favorites"), {{QStringLiteral("token"), token}}).ok);
  httplib::Client http = server.client();
  // The path holds an encoded line break. It must appear in the log as it was sent; decoded, it
  // would split the entry and upset the count of lines.
  ASSERT_TRUE(http.Get("/search/a%0Ab", DirectoryServer::keyed()));
  ASSERT_TRUE(http.Get("/local", httplib::Headers{}));  // no key: 401
  // A line is written once its answer has gone out: the last may follow it.
  QString log;
  QStringList lines;
  // The result of the wait is not checked here: if lines are missing, the count below fails and
  // prints the whole log, which says more. The filter keeps lines that begin with a date and time,
  // so other output of the service is not counted.
  spinUntil([&] {
    log = server.output();
    lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                .filter(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT")));
    return lines.size() >= 4;
  });
  // Comes before the fatal check of the count, so a token in the log is reported even when the
  // number of lines is wrong too. It looks at the whole output and not only at the access lines.
  EXPECT_FALSE(log.contains(token)) << qPrintable(log);
  ASSERT_EQ(lines.size(), 4) << qPrintable(log);
  // The groups are the method, the path, the status and a number that must be positive. The path
  // is compared in full below, so an entry for /user/favorites that still had its query would not
  // be found.
  static const QRegularExpression line(
      QStringLiteral("^\\S+Z 127\\.0\\.0\\.1 (GET|POST) (\\S+) (\\d{3}) (\\d+) [0-9.]+ms$"));
  const struct {
    const char* path;
    int status;
  } expected[] = {
      {"/user/login", 200}, {"/user/favorites", 200}, {"/search/a%0Ab", 200}, {"/local", 401}};
  // The lines come in the order the answers finished going out: a slow
  // search's line may follow the quick refusal sent after it.
  QStringList unmatched = lines;
  for (const auto& e : expected) {
    const auto found = std::find_if(unmatched.begin(), unmatched.end(), [&](const QString& l) {
      return line.match(l).captured(2) == QLatin1String(e.path);
    });
    // Fatal, because the iterator is dereferenced next.
    ASSERT_NE(found, unmatched.end()) << e.path << "\n" << qPrintable(log);
    const QRegularExpressionMatch m = line.match(*found);
    EXPECT_EQ(m.captured(3).toInt(), e.status) << qPrintable(*found);
    EXPECT_GT(m.captured(4).toInt(), 0) << qPrintable(*found);
    // A line that has been matched is taken out, so no line can answer for two expected requests.
    unmatched.erase(found);
  }
}

// Runs every TEST_P above once for each engine. The command-line test below is a plain TEST and
// runs once.
INSTANTIATE_TEST_SUITE_P(Backends, Directory, testing::Values(Backend::Sqlite, Backend::Postgres),
                         backendName);

TEST(DirectoryCommand, EveryBadOptionIsNamedAndSigtermEndsItAtAnyMoment) {
  QTemporaryDir dir;
  // Neither private nor private/data exists yet, so the import has to create both folders as well
  // as the file; their permissions are checked further down.
  const QString db = dir.filePath(QStringLiteral("private/data/directory.db"));
  const QString conf = dir.filePath(QStringLiteral("d.conf"));
  QFile f(conf);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray("[service]\napi_keys = ") + DirectoryServer::kKey + "\n");
  f.close();
  // Waits up to 20 seconds for the command to end, so it suits only calls that finish by
  // themselves. The serve calls below are there because a bad option must end them at once.
  const auto run = [](const QStringList& args, QString* err = nullptr) {
    QProcess p;
    p.start(QStringLiteral(VELMORA_DIRECTORY_BIN), args);
    p.waitForFinished(20000);
    if (err) *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
  };
  const struct {
    QStringList args;
    const char* says;
  } bad[] = {
      {{QStringLiteral("serve"), QStringLiteral("--lsiten"), QStringLiteral("x")},
       "serve takes no option --lsiten"},
      {{QStringLiteral("serve"), QStringLiteral("--db")}, "--db needs a value"},
      {{QStringLiteral("serve"), QStringLiteral("db.sqlite")}, "unexpected \"db.sqlite\""},
      {{QStringLiteral("import"), QStringLiteral("--db"), QStringLiteral("a"),
        QStringLiteral("--db"), QStringLiteral("b")},
       "--db given twice"},
      {{QStringLiteral("serv")}, "unknown command \"serv\""},
  };
  for (const auto& b : bad) {
    QString err;
    // A mistake on the command line has the exit code 2, and the message has to quote the very
    // word that was wrong.
    EXPECT_EQ(run(b.args, &err), 2) << qPrintable(b.args.join(QLatin1Char(' ')));
    EXPECT_TRUE(err.contains(QLatin1String(b.says))) << qPrintable(err);
  }
  EXPECT_EQ(run({QStringLiteral("--version")}), 0);

  // The database it creates, and the folders for it, are its user's alone.
  ASSERT_EQ(run({QStringLiteral("import"), QStringLiteral("--db"), db,
                 QStringLiteral("--radio-browser"), kFixture}),
            0);
  // Group and others get nothing (the owner bits Qt reports apart).
  EXPECT_EQ(QFileInfo(db).permissions() & 0x0FFF, QFile::ReadUser | QFile::WriteUser);
  for (const QString& folder :
       {QFileInfo(db).absolutePath(), dir.filePath(QStringLiteral("private"))})
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0FFF,
              QFile::ReadUser | QFile::WriteUser | QFile::ExeUser)
        << qPrintable(folder);

  // A stop asked for while it starts is never lost, whenever it comes.
  for (const int delayMs : {0, 2, 10, 30, 80, 200}) {
    ChildProcess p;
    // Port 0 lets the system pick a free one, so the rounds cannot get in each other's way over a
    // port. All of them open the database that the import created.
    ASSERT_TRUE(
        p.start(QStringLiteral(VELMORA_DIRECTORY_BIN),
                {QStringLiteral("serve"), QStringLiteral("--db"), db, QStringLiteral("--listen"),
                 QStringLiteral("127.0.0.1:0"), QStringLiteral("--config"), conf},
                {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // 128 + SIGKILL is 137, the result when the process had to be killed after five seconds. Any
    // other result passes: with a delay of 0 ms the signal may arrive before the program has set
    // up its handling, and it then ends by the signal instead of with 0.
    EXPECT_NE(p.stop(SIGTERM, 5000), 128 + SIGKILL)
        << "still running 5 s after a SIGTERM " << delayMs << " ms in";
  }
}

}  // namespace
