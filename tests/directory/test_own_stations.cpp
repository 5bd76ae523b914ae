// The listener's own stations: what is accepted, what is kept across a
// restart, a file that cannot be read or written, and the search.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "directory/OwnStations.h"
#include "directory/Stream.h"

using namespace velmora;

namespace {

using Fields = OwnStations::Fields;

// The literals hold accented letters and a control character, so their bytes are decoded as UTF-8.
// Read as Latin-1, "é" would turn into two characters.
QString q(const char* s) { return QString::fromUtf8(s); }

// gtest builds a new fixture for each test, so each one gets its own empty folder, removed with
// the fixture. path() only names the file and creates nothing, so the first OwnStations opened on
// it finds no file there.
struct OwnStationsFile : testing::Test {
  QTemporaryDir dir;
  QString path() const { return dir.filePath(QStringLiteral("ownstations.dat")); }
};

// Two objects on one path stand in for two runs of the program: the inner block destroys the first
// before the second reads the file. One station is kept as added, one is edited and one is
// removed.
TEST_F(OwnStationsFile, WhatIsAddedChangedAndRemovedIsThereAfterARestart) {
  {
    OwnStations own(path());
    QSignalSpy changed(&own, &OwnStations::changed);
    // The outer spaces and the right-to-left override (U+202E) must go, and the newline and tab
    // must become one space. The address only loses its outer spaces.
    const StationRef jazz =
        own.add({q("  <b>Jazz</b> &amp;\n\tFM\u202e "), q(" http://jazz.example/live.m3u "),
                 q("Jazz"), q("https://jazz.example/cover.png")});
    ASSERT_TRUE(jazz);
    // Plain text on one line: the markup stays as typed, the controls go.
    EXPECT_EQ(jazz->mainText, q("<b>Jazz</b> &amp; FM"));
    // The empty id marks a station as the listener's own: at the end of this test, find gives
    // nothing once a copy has an id.
    EXPECT_TRUE(jazz->stationId.isEmpty());
    // streams is optional, so its presence is tested before size() and first() look inside. The
    // one address becomes one stream.
    ASSERT_TRUE(jazz->streams && jazz->streams->size() == 1);
    EXPECT_EQ(jazz->streams->first()->url, q("http://jazz.example/live.m3u"));
    const StationRef talk = own.add({q("Talk"), q("mms://talk.example/a"), {}, {}});
    const StationRef gone = own.add({q("Gone"), q("https://gone.example/"), {}, {}});
    ASSERT_TRUE(talk && gone);
    EXPECT_TRUE(own.update(talk, {q("Talk Radio"), q("rtsp://talk.example/b"), q("Talk"), {}}));
    EXPECT_EQ(talk->mainText, q("Talk Radio")) << "changed in place, as the windows show it";
    EXPECT_TRUE(own.remove(gone));
    EXPECT_FALSE(own.remove(gone));
    // Three adds, one update and one successful remove make 5. The second remove of the same
    // station returns false and emits nothing.
    EXPECT_EQ(changed.count(), 5);
    EXPECT_TRUE(own.problem().isEmpty()) << qPrintable(own.problem());
  }
  OwnStations again(path());
  // A wrong count ends the test here, before the lines below index [0] and [1].
  ASSERT_EQ(again.stations().size(), 2);
  EXPECT_EQ(OwnStations::fieldsOf(*again.stations()[0]).name, q("<b>Jazz</b> &amp; FM"));
  EXPECT_EQ(OwnStations::fieldsOf(*again.stations()[0]).cover, q("https://jazz.example/cover.png"));
  EXPECT_EQ(OwnStations::fieldsOf(*again.stations()[1]).address, q("rtsp://talk.example/b"));
  EXPECT_EQ(again.stations()[1]->stationGenre, q("Talk"));
  // A copy (the last station played, read back) is still known as one.
  StationObject copy = *again.stations()[1];
  // The copy is a separate object, so it must be matched by its content, yet the result is the
  // stored StationRef itself.
  EXPECT_EQ(again.find(copy), again.stations()[1]);
  copy.stationId = q("talk-radio");
  EXPECT_FALSE(again.find(copy)) << "a directory station is never one of these";
}

TEST(OwnStations, RefusesWhatCannotBeAStationWithAReason) {
  // The braces matter: with round brackets, own(QString()) would declare a function instead of an
  // object.
  OwnStations own{QString()};
  const StationRef first = own.add({q("First"), q("http://first.example/"), {}, {}});
  ASSERT_TRUE(first);
  const struct {
    const char* why;
    Fields fields;
    const char* says;
  } cases[] = {
      {"no name", {q(" \n "), q("http://a.example/"), {}, {}}, "name"},
      {"no address", {q("A"), q("  "), {}, {}}, "address"},
      {"a local file", {q("A"), q("file:///home/me/a.mp3"), {}, {}}, "not a station"},
      {"a local path", {q("A"), q("/home/me/a.mp3"), {}, {}}, "not a station"},
      {"a Windows path", {q("A"), q("C:\\Music\\a.mp3"), {}, {}}, "not a station"},
      {"relative", {q("A"), q("stream.mp3"), {}, {}}, "not a station"},
      {"script", {q("A"), q("javascript:alert(1)"), {}, {}}, "not a station"},
      {"no host", {q("A"), q("http:///a.mp3"), {}, {}}, "not a station"},
      {"too long",
       {q("A"), q("http://a.example/") + QString(3000, QLatin1Char('a')), {}, {}},
       "not a station"},
      {"a local cover", {q("A"), q("http://a.example/"), {}, q("file:///etc/passwd")}, "cover"},
      {"the same address", {q("Other"), q("http://first.example/"), {}, {}}, "plays this"},
      {"the same name", {q("First"), q("http://other.example/"), {}, {}}, "named"},
  };
  for (const auto& c : cases) {
    // The same fields go to problemWith and to add, so that the reason given and the refusal are
    // shown to agree.
    const QString problem = own.problemWith(c.fields);
    EXPECT_TRUE(problem.contains(QLatin1String(c.says))) << c.why << ": " << qPrintable(problem);
    EXPECT_FALSE(own.add(c.fields)) << c.why;
  }
  EXPECT_EQ(own.stations().size(), 1) << "nothing refused was kept";
  // A station's own name and address are no conflict when it is edited.
  EXPECT_TRUE(own.update(first, {q("First"), q("http://first.example/"), q("Pop"), {}}));
}

TEST_F(OwnStationsFile, AnUnreadableFileIsMovedAsideAndNeverWrittenOver) {
  // The length is given because the second byte is zero; without it the array would end after one
  // byte.
  const QByteArray junk("\x9f\x00 not an archive of ours", 25);
  {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(junk);
  }
  OwnStations own(path());
  EXPECT_TRUE(own.stations().isEmpty());
  EXPECT_TRUE(own.problem().contains(path() + QStringLiteral(".unreadable")))
      << qPrintable(own.problem());
  QFile aside(path() + QStringLiteral(".unreadable"));
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), junk);
  // The unreadable file has been moved, so its old path is free again. The first object is still
  // alive when the next line opens another, so add must have saved by the time it returns.
  ASSERT_TRUE(own.add({q("New"), q("http://new.example/"), {}, {}}));
  EXPECT_EQ(OwnStations(path()).stations().size(), 1) << "a new file beside the one kept aside";

  // A folder that cannot be written: the change stays while Velmora runs,
  // and the listener is told.
  OwnStations nowhere(dir.filePath(QStringLiteral("missing/folder/ownstations.dat")));
  QSignalSpy problems(&nowhere, &OwnStations::problemFound);
  // A failed save does not make add fail: the station is still returned, and the failure arrives
  // through problemFound, once.
  EXPECT_TRUE(nowhere.add({q("Kept"), q("http://kept.example/"), {}, {}}));
  EXPECT_EQ(nowhere.stations().size(), 1);
  ASSERT_EQ(problems.count(), 1);
  EXPECT_TRUE(problems.first().at(0).toString().contains(QLatin1String("could not be saved")));
}

TEST(OwnStations, SearchFindsWordPrefixesInNameAndGenreIgnoringCaseAndAccents) {
  OwnStations own{QString()};
  own.add({q("Café del Mar"), q("http://cafe.example/"), q("Chillout"), {}});
  own.add({q("Radio Nord"), q("http://nord.example/"), q("Öko-News"), {}});
  own.add({q("Marine FM"), q("http://marine.example/"), {}, {}});
  // Joining the hits with a bar lets one comparison check which stations were found and in what
  // order.
  const auto names = [&](const char* text) {
    QStringList out;
    for (const StationRef& s : own.search(q(text))) out << s->mainText;
    return out.join(u'|');
  };
  EXPECT_EQ(names("cafe"), q("Café del Mar"));
  EXPECT_EQ(names("MAR"), q("Café del Mar|Marine FM"));
  // Every word typed must match, but not all in the same field: "del" is in the name and "chill"
  // begins the genre "Chillout".
  EXPECT_EQ(names("del chill"), q("Café del Mar"));
  EXPECT_EQ(names("oko"), q("Radio Nord"));
  // The words may come in any order, and the hyphen in "Öko-News" starts a new word.
  EXPECT_EQ(names("news rad"), q("Radio Nord"));
  EXPECT_EQ(names("arine"), QString()) << "prefixes, not inner parts";
  EXPECT_EQ(names("  "), QString());
}

}  // namespace
