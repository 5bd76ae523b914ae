// The directory's parts in-process: import, request reading, settings and
// the per-address limit.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "Accounts.h"
#include "Catalogue.h"
#include "ClientAddress.h"
#include "Config.h"
#include "Database.h"
#include "FailureLedger.h"
#include "Import.h"
#include "JsonArrayReader.h"
#include "Pg.h"
#include "RateLimiter.h"
#include "RequestText.h"

using namespace velmora::directory;

namespace {

std::string fixture() {
  QFile f(QStringLiteral(VELMORA_SOURCE_DIR "/tests/server/fixtures/radio-browser-small.json"));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll().toStdString();
}

QJsonObject station(Catalogue& c, const std::string& id) {
  const auto details = c.details(id, {});
  if (!details) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(*details))
      .object()[QLatin1String("station")]
      .toObject();
}

struct Store : testing::Test {
  QTemporaryDir dir;
  Database db{dir.filePath(QStringLiteral("d.db")).toStdString()};
  Catalogue catalogue{db};
};

TEST_F(Store, ImportSkipsMalformedEntriesAndMapsTheFields) {
  const ImportReport r = importRadioBrowser(db, fixture());
  EXPECT_EQ(r.inserted, 6);
  EXPECT_EQ(r.updated, 0);
  EXPECT_EQ(r.skipped, 5);
  ASSERT_EQ(r.problems.size(), 5u);
  EXPECT_EQ(r.problems[0], "entry 6: not an object");

  const struct {
    const char* id;
    const char* name;
    const char* format;
    const char* status;
    const char* link;
    const char* countryCode;  // nullptr: none
  } expected[] = {
      {"9617a958-0601-11e8-ae97-52543be04c81", "Thames Rock", "mp3", "ok",
       "http://thames.example/live.mp3", "GB"},
      {"a1b2c3d4-0000-4000-8000-000000000002", "Isar Welle", "aac", "failing",
       "https://isar.example/stream.aac", "DE"},
      {"a1b2c3d4-0000-4000-8000-000000000003", "Radio Café Lyon", "ogg", "ok",
       "http://cafe.example/ogg", "FR"},
      {"a1b2c3d4-0000-4000-8000-000000000004", "Grachten FLAC", "flac", "ok",
       "http://flac.example/live.flac", "NL"},
      {"a1b2c3d4-0000-4000-8000-000000000005", "Old Windows Radio", "wma", "ok",
       "mms://wma.example/live", "ES"},
      {"a1b2c3d4-0000-4000-8000-000000000006", "Robert'); DROP TABLE stations;-- FM", "mp3", "ok",
       "http://bobby.example/a.mp3", "IE"},
  };
  for (const auto& e : expected) {
    const QJsonObject s = station(catalogue, e.id);
    ASSERT_FALSE(s.isEmpty()) << e.id;
    EXPECT_EQ(s[QLatin1String("name")].toString(), QString::fromUtf8(e.name));
    const QJsonObject stream = s[QLatin1String("streams")].toArray().at(0).toObject();
    EXPECT_EQ(stream[QLatin1String("format")].toString(), QLatin1String(e.format)) << e.name;
    EXPECT_EQ(stream[QLatin1String("status")].toString(), QLatin1String(e.status)) << e.name;
    EXPECT_EQ(stream[QLatin1String("link")].toString(), QLatin1String(e.link)) << e.name;
    EXPECT_EQ(s[QLatin1String("countryCode")].toString(), QLatin1String(e.countryCode)) << e.name;
  }
  const QJsonObject thames = station(catalogue, expected[0].id);
  EXPECT_EQ(thames[QLatin1String("genre")].toString(), QStringLiteral("rock"));
  EXPECT_EQ(thames[QLatin1String("city")].toString(), QStringLiteral("London"));
  EXPECT_EQ(thames[QLatin1String("popularity")].toInt(), 150);
  EXPECT_EQ(thames[QLatin1String("websiteURL")].toString(),
            QStringLiteral("https://thames.example/"));
  EXPECT_EQ(thames[QLatin1String("shortDescription")].toString(),
            QStringLiteral("MP3 128 kbps · english · rock, classic rock"));
  EXPECT_TRUE(station(catalogue, expected[1].id)[QLatin1String("thumbnail")].isNull())
      << "an empty favicon";
}

TEST_F(Store, ALongNameIsCutBetweenCharactersAndHugeCountsAreClamped) {
  const std::string name = std::string(399, 'a') + "\xc3\xa9 and more";
  const std::string dump = R"([{"stationuuid":"u1","name":")" + name +
                           R"(","url":"http://a.example/1","votes":1e300,)"
                           R"("clickcount":"99999999999999999999999"},)"
                           R"({"stationuuid":"u2","name":"B","url":"http://b.example/1",)"
                           R"("votes":-5,"clickcount":1e19}])";
  ASSERT_EQ(importRadioBrowser(db, dump).inserted, 2);
  const QJsonObject a = station(catalogue, "u1");
  EXPECT_EQ(a[QLatin1String("name")].toString(), QString(399, QLatin1Char('a')))
      << "the cut falls before the two-byte character, not inside it";
  EXPECT_GT(a[QLatin1String("popularity")].toDouble(), 0);
  EXPECT_GT(station(catalogue, "u2")[QLatin1String("popularity")].toDouble(), 0);
}

TEST_F(Store, ReimportUpdatesInPlaceAndKeepsStreamsAndFavourites) {
  importRadioBrowser(db, fixture());
  const std::string thames = "9617a958-0601-11e8-ae97-52543be04c81";
  const QString streamId =
      station(catalogue, thames)[QLatin1String("streams")][0][QLatin1String("id")].toString();
  Accounts accounts(db, 3600);
  ASSERT_EQ(accounts.addFavorite("D", thames), Accounts::Change::Done);
  catalogue.logPlay(streamId.toStdString(), true, 3);
  const int64_t version = catalogue.version();

  const ImportReport again = importRadioBrowser(db, fixture());
  EXPECT_EQ(again.inserted, 0);
  EXPECT_EQ(again.updated, 6);
  EXPECT_GT(catalogue.version(), version) << "cached lists must go";
  EXPECT_EQ(station(catalogue, thames)[QLatin1String("streams")][0][QLatin1String("id")].toString(),
            streamId);
  EXPECT_TRUE(
      catalogue.stationList(accounts.favorites("D"), catalogue.version()).find("Thames Rock") !=
      std::string::npos);

  // A new address replaces the stream; the favourite stays.
  std::string moved = fixture();
  moved.replace(moved.find("http://thames.example/live.mp3"), 30, "http://thames.example/new.mp3");
  importRadioBrowser(db, moved);
  const QJsonArray streams = station(catalogue, thames)[QLatin1String("streams")].toArray();
  ASSERT_EQ(streams.size(), 1);
  EXPECT_EQ(streams[0][QLatin1String("link")].toString(),
            QStringLiteral("http://thames.example/new.mp3"));
  EXPECT_NE(streams[0][QLatin1String("id")].toString(), streamId);
  EXPECT_TRUE(
      catalogue.stationList(accounts.favorites("D"), catalogue.version()).find("Thames Rock") !=
      std::string::npos);
}

TEST_F(Store, SearchKeepsOnlyStationsWithAFormatAsked) {
  importRadioBrowser(db, fixture());
  const auto found = [&](std::vector<std::string> words, std::vector<std::string> formats,
                         int size = 100) {
    ListRequest request;
    request.formats = std::move(formats);
    request.size = size;
    std::vector<std::string> names;
    const std::string list =
        catalogue.stationList(catalogue.search(words, request), catalogue.version());
    for (const QJsonValue& s : QJsonDocument::fromJson(QByteArray::fromStdString("[" + list + "]"))
                                   .array()
                                   .at(0)[QLatin1String("stations")]
                                   .toArray())
      names.push_back(s[QLatin1String("name")].toString().toStdString());
    std::sort(names.begin(), names.end());
    return names;
  };
  using Names = std::vector<std::string>;
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> formats;
    Names names;
  } cases[] = {
      {{"radio"}, {}, {"Old Windows Radio", "Radio Café Lyon"}},
      {{"radio"}, {"ogg"}, {"Radio Café Lyon"}},
      {{"radio"}, {"mp3", "wma"}, {"Old Windows Radio"}},
      // A format without a bit of its own is looked up in the streams.
      {{"grachten"}, {"flac"}, {"Grachten FLAC"}},
      {{"grachten"}, {"mp3", "flac"}, {"Grachten FLAC"}},
      {{"grachten"}, {"mp3"}, {}},
      {{"radio"}, {"flac"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(found(c.words, c.formats), c.names) << c.words[0] << " " << c.formats.size();
  EXPECT_EQ(found({"radio"}, {}, 1).size(), 1u) << "the size asked for";
}

TEST(DirectorySchema, AFileOfTheLastVersionGainsTheIndexOfNamesAndKeepsItsStations) {
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("d.db")).toStdString();
  ListRequest request;
  request.size = 10;
  {
    Database db(path);
    importRadioBrowser(db, fixture());
    db.connection().exec("DROP TABLE names_fts");
    db.connection().exec("PRAGMA user_version = 2");
  }
  Database db(path);
  Catalogue catalogue(db);
  EXPECT_EQ(catalogue.search({"grachten"}, request).size(), 1u);
  EXPECT_EQ(catalogue.search({"radio"}, request).size(), 2u);
  Query version = db.connection().query("PRAGMA user_version");
  ASSERT_TRUE(version.step());
  EXPECT_EQ(version.integer(0), 3);
}

TEST_F(Store, AFileThatIsNoStationArrayChangesNothing) {
  importRadioBrowser(db, fixture());
  const int64_t version = catalogue.version();
  // A good entry first, then the fault: read entry by entry, the good one
  // must not stay behind either.
  const std::string good =
      R"({"stationuuid": "new-1", "name": "New", "url": "http://new.example/s", "codec": "MP3"})";
  const std::string hugeName(JsonArrayReader::kMaxElement, 'x');
  for (const std::string& bad :
       {std::string(), std::string("{\"stations\": []}"),
        std::string("[{\"stationuuid\": \"x\", \"name\": \"Cut"), std::string("\xff\xfe["),
        "[" + good + ", {\"name\": }]", "[" + good + "] trailing", "[" + good + ",,]",
        "[" + good + "}", "[" + good + ", {\"name\": \"" + hugeName + "\"}]"}) {
    EXPECT_THROW(importRadioBrowser(db, bad), ImportError) << bad.substr(0, 80);
  }
  EXPECT_EQ(catalogue.version(), version);
  EXPECT_TRUE(station(catalogue, "new-1").isEmpty());
  const ImportReport empty = importRadioBrowser(db, std::string(" [ ] "));
  EXPECT_EQ(empty.inserted + empty.updated + empty.skipped, 0);
  EXPECT_EQ(
      station(catalogue, "9617a958-0601-11e8-ae97-52543be04c81")[QLatin1String("name")].toString(),
      QStringLiteral("Thames Rock"));
}

TEST(DirectoryFormats, CodecsMapToTheClientsFormatNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"MP3", "mp3"},    {"AAC", "aac"},  {"AAC+", "aac"}, {"aacp", "aac"},  {"OGG", "ogg"},
      {"Vorbis", "ogg"}, {"OPUS", "ogg"}, {"WMA", "wma"},  {"FLAC", "flac"}, {"", "unknown"}};
  for (const auto& [codec, format] : cases) EXPECT_EQ(formatForCodec(codec), format) << codec;
}

TEST(DirectoryRequests, PathSegmentsAreOneDecodedSegment) {
  const struct {
    const char* target;
    std::optional<std::string> segment;
  } cases[] = {
      {"/search/rock", "rock"},      {"/search/AC%2FDC?format=mp3", "AC/DC"},
      {"/search/a+b%20c", "a+b c"},  {"/search/", ""},
      {"/search/a/b", std::nullopt}, {"/search/ab%2", std::nullopt},
      {"/search/%zz", std::nullopt}, {"/station/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pathSegment(c.target, "/search/"), c.segment) << c.target;
}

TEST(DirectoryRequests, Utf8IsCheckedStrictly) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"Café Grüße 東京", true},
      {"\xF0\x9F\x8E\xB5", true},
      {"\xff", false},
      {"\xC0\xAF", false},          // an overlong slash
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xE2\x82", false},          // cut short
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << text;
  EXPECT_EQ(utf8Length("Café"), 4u);
}

TEST(DirectoryRequests, RegionsComeFromTheLanguageHeaderByPreference) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"en-GB", {"GB"}},
      {"en-GB;q=1.0, en;q=0.9, de-AT;q=0.8", {"GB", "AT"}},
      {"de-AT;q=0.5, fr-ca;q=0.9", {"CA", "AT"}},
      {"zh-Hant-TW", {"TW"}},
      {"en_US", {"US"}},
      {"en, de", {}},
      {"es-419", {}},
      {"en-GB;q=0", {}},
      {"", {}},
  };
  for (const auto& [header, regions] : cases)
    EXPECT_EQ(regionsFromAcceptLanguage(header), regions) << header;
  EXPECT_EQ(searchWords("Café-Bar  l'été/42!"),
            (std::vector<std::string>{"Café", "Bar", "l", "été", "42"}));
  EXPECT_EQ(formatList(" MP3,web,,ogg "), (std::vector<std::string>{"mp3", "web", "ogg"}));
}

TEST(DirectoryConfig, MistakesNameTheLineAndNoKeyMeansNoService) {
  const ServiceConfig ok = parseConfig(
      "[service]\napi_keys = aaaaaaaaaaaaaaaa, bbbbbbbbbbbbbbbb\ndefault_country = GB\n"
      "[texts.vlmac]\nlatest_version = 1.2\n",
      "t.ini");
  EXPECT_EQ(ok.apiKeys, (std::vector<std::string>{"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}));
  EXPECT_EQ(ok.defaultCountry, "GB");
  ASSERT_EQ(ok.texts.at("vlmac").size(), 1u);
  EXPECT_EQ(ok.texts.at("vlmac")[0].second, "1.2");
  EXPECT_EQ(ok.connectionsPerAddress, 32);
  EXPECT_EQ(ok.favoriteChangesPerMinute, 120);
  // Behind a proxy, every connection is the proxy's: no limit unless asked for.
  const std::string proxied =
      "[service]\napi_keys = aaaaaaaaaaaaaaaa\ntrust_forwarded_for = true\n";
  EXPECT_EQ(parseConfig(proxied, "t.ini").connectionsPerAddress, 0);
  EXPECT_EQ(parseConfig(proxied + "connections_per_address = 64\n", "t.ini").connectionsPerAddress,
            64);

  const std::pair<const char*, const char*> bad[] = {
      {"[service]\n", "no api_keys"},
      {"[service]\napi_keys = short\n", "shorter than 16"},
      {"[service]\napi_keys = aaaaaaaaaaaaaaaa\nthreads = many\n", "t.ini:3"},
      {"[service]\napi_keys = aaaaaaaaaaaaaaaa\ntoken_lifetime_hours = 20\n", "from 21"},
      {"[service]\napi_keys = aaaaaaaaaaaaaaaa\ncolour = blue\n", "unknown setting"},
      {"[service]\napi_keys = aaaaaaaaaaaaaaaa\nrequest_timeout = 0\n", "from 1"},
      {"[service]\napi_keys = aaaaaaaaaaaaaaaa\nfavorite_changes_per_minute = 0\n", "from 1"},
      {"[service]\napi_keys = aaaaaaaaaaaaaaaa\nfavorite_changes_per_minute = 1e3\n", "t.ini:3"},
      {"api_keys = aaaaaaaaaaaaaaaa\n", "outside [service]"},
      {"[service\n", "unterminated"},
  };
  for (const auto& [text, message] : bad) {
    try {
      parseConfig(text, "t.ini");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(DirectoryConfig, APrintedConnectionStringCarriesNoPassword) {
  const struct {
    const char* given;
    const char* printed;
    bool hasPassword;
  } cases[] = {
      {"postgresql://velmora:s3cret@db.example:5432/velmora",
       "postgresql://velmora@db.example:5432/velmora", true},
      {"postgres://velmora:s3cret@db.example/velmora?sslmode=require",
       "postgres://velmora@db.example/velmora?sslmode=require", true},
      {"postgresql://velmora@db.example/velmora?password=s3cret&sslmode=require",
       "postgresql://velmora@db.example/velmora?sslmode=require", true},
      {"postgresql://velmora@db.example/velmora?sslmode=require&password=s3cret",
       "postgresql://velmora@db.example/velmora?sslmode=require", true},
      {"host=db.example password='s3 cret' dbname=velmora",
       "host=db.example password=… dbname=velmora", true},
      {"postgresql://velmora@db.example/velmora", "postgresql://velmora@db.example/velmora", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withoutPassword(c.given), c.printed) << c.given;
    EXPECT_EQ(hasPassword(c.given), c.hasPassword) << c.given;
  }
}

TEST(DirectoryRateLimit, ABurstThenOneRequestPerShare) {
  RateLimiter limiter(6);  // one request per ten seconds after a burst of six
  const auto t0 = RateLimiter::Clock::now();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(limiter.allow("10.0.0.1", nullptr, t0)) << i;
  int retry = 0;
  EXPECT_FALSE(limiter.allow("10.0.0.1", &retry, t0));
  EXPECT_EQ(retry, 10);
  EXPECT_TRUE(limiter.allow("10.0.0.2", nullptr, t0)) << "each address its own allowance";
  EXPECT_FALSE(limiter.allow("10.0.0.1", nullptr, t0 + std::chrono::seconds(9)));
  EXPECT_TRUE(limiter.allow("10.0.0.1", nullptr, t0 + std::chrono::seconds(11)));
}

TEST(DirectoryRateLimit, AnIpv6SubscriberCountsAsItsSlash64) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(addressKey(c.address), c.key) << c.address;
}

TEST(DirectoryReports, AFailureCountsOncePerAddressAndStreamInTenMinutes) {
  FailureLedger ledger;
  const auto t0 = FailureLedger::Clock::now();
  EXPECT_TRUE(ledger.count("10.0.0.1", "7", t0));
  EXPECT_FALSE(ledger.count("10.0.0.1", "7", t0 + std::chrono::minutes(1)));
  EXPECT_FALSE(ledger.count("10.0.0.1", "7", t0 + std::chrono::minutes(9)));
  EXPECT_TRUE(ledger.count("10.0.0.2", "7", t0)) << "another listener";
  EXPECT_TRUE(ledger.count("10.0.0.1", "8", t0)) << "another stream";
  EXPECT_TRUE(ledger.count("10.0.0.1", "7", t0 + std::chrono::minutes(11)));
}

TEST_F(Store, ADeviceKeepsAtMostItsCapOfFavourites) {
  {
    Transaction t(db.connection());
    for (int i = 0; i <= Accounts::kMaxFavorites; ++i) {
      StationRecord s;
      s.id = "s" + std::to_string(i);
      s.source = "test";
      s.name = "Station " + std::to_string(i);
      Catalogue::upsert(db.connection(), s);
    }
    t.commit();
  }
  Accounts accounts(db, 3600);
  for (int i = 0; i < Accounts::kMaxFavorites; ++i)
    ASSERT_EQ(accounts.addFavorite("D", "s" + std::to_string(i)), Accounts::Change::Done) << i;
  const std::string last = "s" + std::to_string(Accounts::kMaxFavorites);
  EXPECT_EQ(accounts.addFavorite("D", last), Accounts::Change::TooMany);
  EXPECT_EQ(accounts.addFavorite("D", "s5"), Accounts::Change::Done) << "one it holds stays fine";
  EXPECT_EQ(accounts.addFavorite("D", "nope"), Accounts::Change::UnknownStation);
  EXPECT_EQ(accounts.addFavorite("E", last), Accounts::Change::Done) << "another device";
  EXPECT_EQ(accounts.favorites("D").size(), size_t(Accounts::kMaxFavorites));
  ASSERT_EQ(accounts.removeFavorite("D", "s5"), Accounts::Change::Done);
  EXPECT_EQ(accounts.addFavorite("D", last), Accounts::Change::Done) << "room again";
}

}  // namespace
