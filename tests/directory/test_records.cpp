/*
 * Checks how station records are compared, turned into CBOR, and kept in archive files that may be
 * damaged or cut off while being written. Two helpers build the records, one nearly bare and one
 * with most fields set, and the tests pass them through encode and decode, or through
 * encodeStations and decodeStations for lists. KeyedArchive puts the resulting value in a file and
 * reads it back. Tests that touch the disk each work in a temporary folder of their own.
 */
#include <QCborArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "directory/StationObject.h"
#include "platform/KeyedArchive.h"

using namespace velmora;

namespace {

// A null argument leaves the field a null QString, while "" makes it empty but not null. The
// equality cases use both.
StationRef station(const char* name, const char* id = nullptr) {
  auto s = std::make_shared<StationObject>();
  if (name) s->mainText = QString::fromUtf8(name);
  if (id) s->stationId = QString::fromUtf8(id);
  return s;
}

// nameForIndex, numberOfPlays and the web stream's status are left unset on purpose: the round
// trip below checks that the unset strings come back null. The web stream comes first and the mp3
// second, and later checks rely on those positions.
StationRef fullStation() {
  auto s = station("Radio \u00c9t\u00e9", "42");
  s->subText = s->stationGenre = QStringLiteral("Jazz");
  s->desc = QStringLiteral("Jazz, late night");
  s->fullDescription = QStringLiteral("All night long.");
  s->websiteUrl = QStringLiteral("http://radio.example/");
  s->twitter = QStringLiteral("radio");
  s->frequency = QStringLiteral("101.1");
  s->locationDescription = QStringLiteral("Lyon, France");
  s->thumbNail = QStringLiteral("http://radio.example/cover.png");
  auto web = std::make_shared<Stream>();
  web->streamId = QStringLiteral("1");
  web->format = QStringLiteral("web");
  web->url = QStringLiteral("http://radio.example/player");
  auto mp3 = std::make_shared<Stream>();
  mp3->streamId = QStringLiteral("2");
  mp3->format = QStringLiteral("mp3");
  mp3->status = QStringLiteral("ok");
  mp3->url = QStringLiteral("http://radio.example/live.mp3");
  s->streams = QList<StreamRef>{web, mp3};
  return s;
}

}  // namespace

TEST(StationObject, EqualityIsTheExactName) {
  const auto a = station("Jazz FM", "1");
  const struct {
    const char* name;
    StationRef other;
    bool equal;
  } cases[] = {
      {"same name, other id", station("Jazz FM", "2"), true},
      {"name differs in case", station("jazz fm", "1"), false},
      {"no name", station(nullptr, "1"), false},
      {"empty name", station("", "1"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(a->isEqual(c.other.get()), c.equal) << c.name;
  EXPECT_TRUE(a->isEqual(a.get()));
  EXPECT_FALSE(a->isEqual(nullptr));
  const auto nameless = station(nullptr);
  // A record equals itself even without a name, but two nameless ones differ. Comparing names
  // alone could not give both answers, so identity has to count too.
  EXPECT_TRUE(nameless->isEqual(nameless.get()));
  EXPECT_FALSE(nameless->isEqual(station(nullptr).get())) << "two nameless records are not equal";
}

TEST(Stream, OnlyWebItselfIsAWebStream) {
  const struct {
    QString format;
    bool web;
  } cases[] = {{QStringLiteral("web"), true},
               {QStringLiteral("Web"), false},
               {QStringLiteral(" web"), false},
               {QStringLiteral("mp3"), false},
               {QString(), false}};
  for (const auto& c : cases) {
    Stream s;
    s.format = c.format;
    EXPECT_EQ(s.isWebStream(), c.web) << qPrintable(c.format);
  }
}

TEST(StationObject, ArchiveRoundTripKeepsEveryFieldNullsAndStreams) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("laststation.dat"));
  const auto original = fullStation();
  ASSERT_TRUE(KeyedArchive::writeRoot(path, original->encode()));
  const auto back = StationObject::decode(*KeyedArchive::readRoot(path));
  ASSERT_TRUE(back);
  // The encoded forms are compared because isEqual looks at the name only and would miss a lost
  // genre or stream.
  EXPECT_EQ(back->encode(), original->encode());
  ASSERT_TRUE(back->streams.has_value());
  ASSERT_EQ(back->streams->size(), 2);
  EXPECT_TRUE(back->streams->at(0)->isWebStream());
  EXPECT_EQ(back->streams->at(1)->url, QStringLiteral("http://radio.example/live.mp3"));
  EXPECT_TRUE(back->streams->at(0)->status.isNull()) << "null stays null";
  EXPECT_TRUE(back->nameForIndex.isNull());
}

// Pins the stored format: the key names, their order and what a missing key decodes to. A renamed
// key would leave files already on disk without that field when they are read.
TEST(StationObject, StoredKeysAndTheirQuirks) {
  auto s = fullStation();
  const QCborMap encoded = s->encode().toMap();
  EXPECT_EQ(encoded.value(QLatin1String("$class")).toString(), QStringLiteral("StationObject"));
  EXPECT_TRUE(encoded.contains(QLatin1String("thumbnail")));
  EXPECT_FALSE(encoded.contains(QLatin1String("thumbNail")));
  const QStringList order = {QStringLiteral("$class"),        QStringLiteral("stationGenre"),
                             QStringLiteral("stationId"),     QStringLiteral("desc"),
                             QStringLiteral("nameForIndex"),  QStringLiteral("websiteUrl"),
                             QStringLiteral("streams"),       QStringLiteral("locationDescription"),
                             QStringLiteral("numberOfPlays"), QStringLiteral("mainText"),
                             QStringLiteral("subText"),       QStringLiteral("thumbnail"),
                             QStringLiteral("frequency"),     QStringLiteral("fullDescription"),
                             QStringLiteral("twitter")};
  QStringList keys;
  // QCborMap keeps its keys in the order they were inserted, so this list shows the order in which
  // encode writes them.
  for (auto it = encoded.begin(); it != encoded.end(); ++it) keys << it.key().toString();
  EXPECT_EQ(keys, order);

  // The cover under the property's spelling is not the stored key.
  QCborMap misspelt = encoded;
  misspelt.remove(QLatin1String("thumbnail"));
  misspelt.insert(QLatin1String("thumbNail"), QStringLiteral("http://x/cover.png"));
  EXPECT_TRUE(StationObject::decode(misspelt)->thumbNail.isNull());

  // Absent and empty are different states of the optional list, and each must survive encoding as
  // itself.
  s->streams.reset();
  EXPECT_FALSE(StationObject::decode(s->encode())->streams.has_value())
      << "no streams stays absent";
  s->streams = QList<StreamRef>{};
  const auto empty = StationObject::decode(s->encode());
  ASSERT_TRUE(empty->streams.has_value()) << "an empty list stays a list";
  EXPECT_TRUE(empty->streams->isEmpty());

  // encoded was made before the streams were changed, and editing the misspelt copy left it alone,
  // so only the play count is missing here.
  QCborMap noPlays = encoded;
  noPlays.remove(QLatin1String("numberOfPlays"));
  EXPECT_EQ(StationObject::decode(noPlays)->numberOfPlays, 0);
}

TEST(KeyedArchive, DamagedFilesReadAsAbsent) {
  QTemporaryDir dir;
  const QString good = dir.filePath(QStringLiteral("good.dat"));
  ASSERT_TRUE(KeyedArchive::writeRoot(good, encodeStations({fullStation(), station("Two")})));
  QFile f(good);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The truncated and flipped cases are cut from these real bytes, so they begin like a valid
  // archive. The flip works on a copy and leaves bytes whole.
  const QByteArray bytes = f.readAll();
  const struct {
    const char* name;
    QByteArray content;
  } cases[] = {
      {"empty", QByteArray()},
      {"truncated", bytes.left(bytes.size() / 2)},
      {"garbage", QByteArray("\xff\x00\x13garbage", 10)},
      {"another CBOR document", QCborValue(QStringLiteral("just text")).toCbor()},
      {"one flipped byte", QByteArray(bytes).replace(5, 1, "\xfe")},
  };
  for (const auto& c : cases) {
    const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".dat"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(c.content);
    // Closing flushes the buffered bytes; otherwise readRoot could see a shorter file than the
    // case describes.
    out.close();
    const auto root = KeyedArchive::readRoot(path);
    // Either step may refuse: readRoot may give nothing, or the root it gives may not be a station
    // list. The && keeps an absent root from being dereferenced.
    EXPECT_FALSE(root && decodeStations(*root)) << c.name;
  }
  EXPECT_FALSE(KeyedArchive::readRoot(dir.filePath(QStringLiteral("missing.dat"))));
  // The undamaged file still gives its two stations, so the refusals above do not come from a
  // reader that rejects everything.
  EXPECT_EQ(decodeStations(*KeyedArchive::readRoot(good))->size(), 2);
}

TEST(KeyedArchive, AWriterKilledMidWriteLeavesTheOldFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("favoritescache.dat"));
  ASSERT_TRUE(KeyedArchive::writeRoot(path, encodeStations({station("Old")})));
  StationList big;
  // A large list makes each write take longer, so a kill is more likely to land inside one. Its
  // size also tells the new file from the old, which holds one station.
  for (int i = 0; i < 20000; ++i) big << fullStation();
  const QCborValue bigList = encodeStations(big);
  // The wait before the kill grows by 37 ms a round, from 20 ms to 168 ms, so the writer is
  // stopped at different points.
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    // The child never leaves this loop, so it cannot return into gtest and run the remaining tests
    // a second time.
    if (child == 0) {
      for (;;) KeyedArchive::writeRoot(path, bigList);  // killed somewhere in here
    }
    ::usleep(useconds_t(20000 + round * 37000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // waitpid has returned, so the writer is gone and nothing can change the file during this
    // read.
    const auto root = KeyedArchive::readRoot(path);
    ASSERT_TRUE(root.has_value()) << "round " << round << ": the file is damaged";
    const auto list = decodeStations(*root);
    ASSERT_TRUE(list.has_value());
    // Either list is right, because a write may have finished before the kill. Any other size
    // would mean a partly written file was accepted.
    EXPECT_TRUE(list->size() == 1 || list->size() == big.size());
  }
}
