// The titles heard, as the history keeps them: newest first, bounded, no
// entry twice for a title a server repeats, kept across restarts in a file
// that a failed write never spoils, and an unreadable file set aside rather
// than lost or fatal.
#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <vector>

#include "QtPrinters.h"
#include "directory/Stream.h"
#include "platform/KeyedArchive.h"
#include "player/TitleHistory.h"

using namespace velmora;

namespace {

// Exercises TitleHistory through its public calls and through the file it keeps: titles are added
// with fixed times, the history is destroyed or told to finish its writes, and a second instance
// on the same path shows what was saved. Other tests damage that file or make writing it fail,
// then check what is left on disk. The last two cover choosing the station record that plays an
// entry again and building a web search address from a title. Reading the file while a history is
// still alive needs waitForWrites() first.
StationRef station(const QString& name, const QString& id = QString()) {
  auto s = std::make_shared<StationObject>();
  s->mainText = name;
  s->stationId = id;
  return s;
}

// A station of the listener's own address: no directory id, its stream only.
StationRef ownAddress(const QString& url) {
  // The address doubles as the name, and the directory id stays empty.
  auto s = station(url);
  auto stream = std::make_shared<Stream>();
  stream->url = url;
  s->streams = QList<StreamRef>{stream};
  return s;
}

// Minutes after 20:00 UTC on a fixed day, so results depend neither on the clock nor on the local
// time zone. Large values run into the next day: at(1005) is 12:45.
QDateTime at(int minute) {
  return QDateTime(QDate(2024, 5, 17), QTime(20, 0), Qt::UTC).addSecs(60 * minute);
}

// In the history's own order, newest first.
QStringList titles(const TitleHistory& history) {
  QStringList t;
  for (const TitleHistory::Entry& e : history.entries()) t << e.title;
  return t;
}

// A missing file and an empty one both give an empty array, so tests that need content assert that
// it is not empty.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// False also when only part of the bytes could be written.
bool writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What Qt logs while `fn` runs.
QString logOf(const std::function<void()>& fn) {
  // Static because a Qt message handler is a plain function pointer and its lambda can capture
  // nothing. It points to a local of the current call, so the previous handler must be back in
  // place before that local is gone, and calls must not be nested.
  static QString* sink = nullptr;
  QString logged;
  sink = &logged;
  const auto previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& m) { *sink += m + u'\n'; });
  fn();
  qInstallMessageHandler(previous);
  return logged;
}

// The path is built from the directory, so the directory has to be declared first.
struct TitleHistoryTest : testing::Test {
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("titlehistory.dat"));
};

TEST_F(TitleHistoryTest, NewestFirstEachWithItsStationAndWhenItWasFirstHeard) {
  TitleHistory history(path);
  QSignalSpy added(&history, &TitleHistory::added);
  const StationRef meadow = station(QStringLiteral("Meadow Folk"), QStringLiteral("meadow"));
  const StationRef alpha = station(QStringLiteral("Alpha Jazz"), QStringLiteral("alpha"));
  ASSERT_TRUE(history.add(meadow, QStringLiteral("The Morning Reel"), at(0)));
  ASSERT_TRUE(history.add(alpha, QStringLiteral("So What"), at(3)));
  ASSERT_TRUE(history.add(meadow, QStringLiteral("Café Jig"), at(5)));
  EXPECT_EQ(added.count(), 3);
  EXPECT_EQ(titles(history), (QStringList{QStringLiteral("Café Jig"), QStringLiteral("So What"),
                                          QStringLiteral("The Morning Reel")}));
  // The middle of three entries, so both its station and its time must belong to this title and
  // not to a neighbour.
  const TitleHistory::Entry& jazz = history.entries().at(1);
  EXPECT_EQ(jazz.station->mainText, QStringLiteral("Alpha Jazz"));
  EXPECT_EQ(jazz.station->stationId, QStringLiteral("alpha"));
  EXPECT_EQ(jazz.heard, at(3));

  // An entry keeps what it was told then, not what the live record says later.
  meadow->mainText = QStringLiteral("Meadow Folk Radio");
  // Holds only because the history copied the station when the title was added: the record it was
  // given has just been renamed.
  EXPECT_EQ(history.entries().first().station->mainText, QStringLiteral("Meadow Folk"));

  QSignalSpy cleared(&history, &TitleHistory::cleared);
  history.clear();
  EXPECT_TRUE(history.entries().isEmpty());
  EXPECT_EQ(cleared.count(), 1);
}

TEST_F(TitleHistoryTest, WhatIsNotANewEntry) {
  // Four records that separate identity from name: a and aAgain are different objects with one id,
  // a and a2 share a name but not an id.
  const StationRef a = station(QStringLiteral("Alpha Jazz"), QStringLiteral("alpha"));
  const StationRef b = station(QStringLiteral("Bravo Talk"), QStringLiteral("bravo"));
  // Another directory station that happens to share Alpha's name.
  const StationRef a2 = station(QStringLiteral("Alpha Jazz"), QStringLiteral("alpha-2"));
  // The same station as its record in another list (a search's answer).
  const StationRef aAgain = station(QStringLiteral("Alpha Jazz"), QStringLiteral("alpha"));
  struct Heard {
    StationRef station;
    const char* title;
  };
  // The heard titles run oldest first, the kept ones newest first. Hearing X, Y, X keeps all
  // three, since a title is a repeat only of the newest entry. An empty announcement adds nothing
  // and does not break a repeat either: X, empty, X keeps one X.
  const struct {
    const char* what;
    std::vector<Heard> heard;
    const char* kept;  // newest first
  } cases[] = {
      {"a server repeating its block", {{a, "X"}, {a, "X"}, {a, "X"}}, "X"},
      {"a reconnect announcing the title again", {{a, "X"}, {a, ""}, {aAgain, "X"}}, "X"},
      {"spaces around the same title", {{a, "X"}, {a, " X \t"}}, "X"},
      {"the same title from another station", {{a, "X"}, {b, "X"}}, "X,X"},
      {"the same title after another", {{a, "X"}, {a, "Y"}, {a, "X"}}, "X,Y,X"},
      {"the title back after another station", {{a, "X"}, {b, "Y"}, {a, "X"}}, "X,Y,X"},
      {"two stations of one name", {{a, "X"}, {a2, "X"}}, "X,X"},
      {"stations that announce nothing", {{a, ""}, {b, "   "}, {a, "X"}, {b, ""}}, "X"},
      {"no station at all", {{nullptr, "X"}}, ""},
  };
  for (const auto& c : cases) {
    // A new history for each case, so a title kept in one cannot pass for a repeat in the next.
    TitleHistory history(QString{});
    int minute = 0;
    for (const Heard& h : c.heard) history.add(h.station, QString::fromUtf8(h.title), at(minute++));
    EXPECT_EQ(titles(history).join(u','), QLatin1String(c.kept)) << c.what;
  }
}

TEST_F(TitleHistoryTest, AThousandTitlesAreKeptTheOldestGoingFirst) {
  {
    TitleHistory history(path);
    const StationRef s = station(QStringLiteral("Alpha Jazz"), QStringLiteral("alpha"));
    // Adds 1005 titles, five more than fit, so "Song 1" to "Song 5" drop out and "Song 6" becomes
    // the oldest.
    for (int i = 1; i <= TitleHistory::kMaxEntries + 5; ++i)
      history.add(s, QStringLiteral("Song %1").arg(i), at(i));
    // The number is written out, so changing the constant makes this fail.
    ASSERT_EQ(history.entries().size(), 1000);
    EXPECT_EQ(history.entries().first().title, QStringLiteral("Song 1005"));
    EXPECT_EQ(history.entries().last().title, QStringLiteral("Song 6"));
  }
  // Opened after the first history is gone and its file written. The same first and last titles
  // show that order and limit survive the reload.
  TitleHistory reopened(path);
  ASSERT_EQ(reopened.entries().size(), 1000);
  EXPECT_EQ(reopened.entries().first().title, QStringLiteral("Song 1005"));
  EXPECT_EQ(reopened.entries().last().title, QStringLiteral("Song 6"));
}

TEST_F(TitleHistoryTest, KeptAcrossARestartWithWhatPlaysItsStationAgain) {
  // Filled in beyond what the history needs, to show which fields are saved and which are left
  // out.
  auto directory = station(QStringLiteral("Meadow Folk"), QStringLiteral("meadow"));
  directory->stationGenre = QStringLiteral("Folk");
  directory->thumbNail = QStringLiteral("http://covers.example/meadow.png");
  // Long enough to matter if it were saved with each of a thousand entries.
  directory->fullDescription = QString(5000, u'x');
  auto stream = std::make_shared<Stream>();
  stream->url = QStringLiteral("http://meadow.example/live.mp3");
  directory->streams = QList<StreamRef>{stream};
  // Has no directory id, so unlike the other station its stream has to be saved with it.
  const StationRef own = ownAddress(QStringLiteral("http://127.0.0.1:8000/mine.mp3"));
  {
    TitleHistory history(path);
    history.add(directory, QStringLiteral("The Morning Reel"), at(0));
    history.add(own, QStringLiteral("Café Jig"), at(7));
  }  // written by the time it is gone
  TitleHistory reopened(path);
  ASSERT_EQ(titles(reopened),
            (QStringList{QStringLiteral("Café Jig"), QStringLiteral("The Morning Reel")}));
  const TitleHistory::Entry& mine = reopened.entries().at(0);
  const TitleHistory::Entry& folk = reopened.entries().at(1);
  EXPECT_EQ(mine.heard, at(7));
  EXPECT_EQ(folk.heard, at(0));
  EXPECT_EQ(folk.station->mainText, QStringLiteral("Meadow Folk"));
  EXPECT_EQ(folk.station->stationId, QStringLiteral("meadow"));
  EXPECT_EQ(folk.station->stationGenre, QStringLiteral("Folk"));
  EXPECT_EQ(folk.station->thumbNail, QStringLiteral("http://covers.example/meadow.png"));
  // The directory gives these again at every play; a thousand copies would
  // only weigh on each write.
  EXPECT_TRUE(folk.station->fullDescription.isEmpty());
  // Not set at all, rather than an empty list: the saved entry says nothing about streams.
  EXPECT_FALSE(folk.station->streams.has_value());
  // A station of the listener's own address has nothing else to play from.
  ASSERT_TRUE(mine.station->streams.has_value());
  ASSERT_EQ(mine.station->streams->size(), 1);
  EXPECT_EQ(mine.station->streams->first()->url, QStringLiteral("http://127.0.0.1:8000/mine.mp3"));

  reopened.clear();
  // `reopened` is still alive here, so its write must be finished before another instance reads
  // the file.
  reopened.waitForWrites();
  EXPECT_TRUE(TitleHistory(path).entries().isEmpty()) << "a cleared history stays cleared";
}

TEST_F(TitleHistoryTest, AnUnreadableFileIsSetAsideAndTheHistoryStartsEmpty) {
  // The bytes of a valid file, from which the case of a write cut short takes the first half.
  QByteArray good;
  {
    TitleHistory history(path);
    history.add(station(QStringLiteral("Alpha Jazz"), QStringLiteral("alpha")),
                QStringLiteral("So What"), at(0));
    history.waitForWrites();
    good = readAll(path);
  }
  ASSERT_FALSE(good.isEmpty());
  // An archive object of the right class with a station and a time, so the missing title is the
  // only thing wrong with it. One such entry is enough for the whole file to be set aside.
  QCborMap noTitle = KeyedArchive::object("TitleHeard");
  noTitle.insert(QLatin1String("station"), station(QStringLiteral("Alpha Jazz"))->encode());
  noTitle.insert(QLatin1String("heard"), 0);
  const QString other = dir.filePath(QStringLiteral("other.dat"));
  const struct {
    const char* what;
    std::function<bool()> write;
  } cases[] = {
      {"bytes that are no archive", [&] { return writeAll(path, "\x00\xff garbage \x9f"); }},
      {"a write cut short", [&] { return writeAll(path, good.left(good.size() / 2)); }},
      {"another kind of archive",
       [&] {
         return KeyedArchive::writeRoot(path, encodeStations({station(QStringLiteral("x"))}));
       }},
      {"an entry without its title",
       [&] { return KeyedArchive::writeRoot(path, QCborArray{noTitle}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the previous case set aside, so that the checks below cannot pass on an old
    // copy.
    QFile::remove(path + QStringLiteral(".bad"));
    ASSERT_TRUE(c.write());
    // A neighbouring file, which must come through unchanged when the history's own file is moved
    // away.
    ASSERT_TRUE(writeAll(other, "the store's own file"));
    const QByteArray bad = readAll(path);
    std::unique_ptr<TitleHistory> history;
    // The file is read in the constructor, so the object has to be created inside the capture for
    // its warning to be caught. The log must name the place where the old file went.
    const QString log = logOf([&] { history = std::make_unique<TitleHistory>(path); });
    EXPECT_TRUE(history->entries().isEmpty());
    EXPECT_TRUE(log.contains(path + QStringLiteral(".bad"))) << qPrintable(log);
    EXPECT_EQ(readAll(path + QStringLiteral(".bad")), bad) << "kept as it was";
    // Moved, not copied: the original path is free again until the next write.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(readAll(other), QByteArray("the store's own file"));
    // The history goes on in a file of its own.
    history->add(station(QStringLiteral("Bravo Talk")), QStringLiteral("News"), at(1));
    // Destroying the history writes its file, which the next line reads through a new instance.
    history.reset();
    EXPECT_EQ(titles(TitleHistory(path)), QStringList{QStringLiteral("News")});
    EXPECT_EQ(readAll(path + QStringLiteral(".bad")), bad) << "never written over";
  }
}

// The file is replaced only once the whole new one is on disk: a write that
// fails part of the way (a full disk, here a limit on the file size, which
// holds for root too) leaves the last one whole, and no half file beside it.
TEST_F(TitleHistoryTest, AWriteThatFailsPartWayLeavesTheLastFileWhole) {
  TitleHistory history(path);
  const StationRef s = station(QStringLiteral("Alpha Jazz"), QStringLiteral("alpha"));
  for (int i = 0; i < 5; ++i) history.add(s, QStringLiteral("Song %1").arg(i), at(i));
  history.waitForWrites();
  // The file with five songs, compared byte for byte after the failed writes.
  const QByteArray before = readAll(path);
  ASSERT_FALSE(before.isEmpty());

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write call returns an error instead, and that is the path under test.
  const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Leaves 200 bytes of room above the five-song file, so a write of the full 200 songs can begin
  // but not finish. Only the soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = rlim_t(before.size() + 200);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 5; i < 200; ++i) history.add(s, QStringLiteral("Song %1").arg(i), at(i));
  history.waitForWrites();
  // Limit and signal apply to the whole process, so both are restored before any check and before
  // anything else is written.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousSignal);

  EXPECT_EQ(readAll(path), before);
  // The history's file is the only one in the directory, so the failed attempt left no temporary
  // file behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
            QStringList{QStringLiteral("titlehistory.dat")});
  EXPECT_EQ(TitleHistory(path).entries().size(), 5);
  // The next write that can be made is.
  history.add(s, QStringLiteral("Song 200"), at(200));
  history.waitForWrites();
  // The 200 songs in memory plus the new one. Entries whose own write failed were not lost,
  // because the next write that succeeds contains the whole history.
  EXPECT_EQ(TitleHistory(path).entries().size(), 201);
}

TEST_F(TitleHistoryTest, WhichRecordPlaysAnEntryAgain) {
  const StationRef listed = station(QStringLiteral("Alpha Jazz"), QStringLiteral("alpha"));
  const StationRef other = station(QStringLiteral("Bravo Talk"), QStringLiteral("bravo"));
  const StationRef namesake = station(QStringLiteral("Alpha Jazz"), QStringLiteral("alpha-2"));
  const StationRef own = ownAddress(QStringLiteral("http://127.0.0.1:8000/mine.mp3"));
  const StationRef nameOnly = station(QStringLiteral("Nowhere FM"));
  // Runs a station through a real history to get an entry with its own copy of the record. The
  // entry is returned by value, since the history ends with the lambda.
  const auto entry = [](const StationRef& s) {
    TitleHistory history(QString{});
    history.add(s, QStringLiteral("X"), at(0));
    return history.entries().first();
  };
  // Two fields tell the null cases apart: a null `expected` with `none` false means the entry's
  // own record is wanted, with `none` true it means no station at all.
  const struct {
    const char* what;
    TitleHistory::Entry entry;
    StationList known;
    StationRef expected;  // null: the kept record; see `none`
    bool none;
  } cases[] = {
      {"the record on show", entry(listed), {other, listed}, listed, false},
      {"not a namesake with another id", entry(namesake), {listed}, nullptr, false},
      {"the kept one, by its directory id", entry(listed), {other}, nullptr, false},
      {"the kept one, by its own address", entry(own), {}, nullptr, false},
      {"nothing to play it from", entry(nameOnly), {other}, nullptr, true},
  };
  for (const auto& c : cases) {
    const StationRef chosen = TitleHistory::stationToPlay(c.entry, c.known);
    if (c.none) {
      EXPECT_EQ(chosen, nullptr) << c.what;
    } else {
      // Compares pointers, not contents: the listed record itself must be returned, although the
      // entry holds an equal copy.
      EXPECT_EQ(chosen, c.expected ? c.expected : c.entry.station) << c.what;
    }
  }
}

TEST_F(TitleHistoryTest, TheWebSearchEscapesTheTitleIntoAWebAddress) {
  // Each special character could break the address if left as it is: & would end the parameter, #
  // would start a fragment, and a bare % could be read as an escape.
  const QString title = QStringLiteral("Café & Jig #2? 50%/s");
  const char* escaped = "Caf%C3%A9%20%26%20Jig%20%232%3F%2050%25%2Fs";
  const auto expect = [&](const char* start, const char* end = "") {
    // All three parts go through one arg() call, which replaces them in a single pass. Chained
    // calls would take sequences in the escaped title such as %20 or %23 for further placeholders.
    return QStringLiteral("%1%2%3").arg(QLatin1String(start), QLatin1String(escaped),
                                        QLatin1String(end));
  };
  const struct {
    const char* pattern;
    QString url;
  } cases[] = {
      {TitleHistory::kDefaultSearchUrl, expect("https://duckduckgo.com/?q=")},
      {"https://search.example/find?q=%s&lang=de",
       expect("https://search.example/find?q=", "&lang=de")},
      {"  http://search.example/?q=  ", expect("http://search.example/?q=")},
      // Not a web address: the default's, never a local file or a handler.
      {"file:///tmp/%s", expect("https://duckduckgo.com/?q=")},
      {"javascript:alert('%s')", expect("https://duckduckgo.com/?q=")},
      {"", expect("https://duckduckgo.com/?q=")},
  };
  for (const auto& c : cases) {
    const QUrl url = TitleHistory::searchUrl(QString::fromUtf8(c.pattern), title);
    EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.url) << c.pattern;
    // Reads the title back out of the finished address, which would come out short if an & or # in
    // it had been left unescaped.
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), title)
        << c.pattern;
  }
}

}  // namespace
