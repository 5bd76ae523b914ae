// What a station says plays now: the ICY titles a real Icecast puts into an
// MP3 stream (changed through its admin interface, sent in Latin-1), the
// comments of a chained Ogg stream, and how titles are read and decoded.
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

#include "ChildProcess.h"
#include "LiveStreamServer.h"
#include "PrivateIcecast.h"
#include "PulseServer.h"
#include "QtPrinters.h"
#include "TestServices.h"
#include "Wait.h"
#include "player/StreamController.h"
#include "player/StreamInput.h"
#include "player/Streamer.h"

using namespace velmora;
using namespace velmora::test;

namespace {

TEST(NowPlaying, TheTitleIsReadFromAnIcyBlock) {
  // A quote inside a title does not end it, so the apostrophes in "It's 5 o'clock" survive. The
  // title must also stop before the next field, as the Guns N' Roses case shows, where a later
  // quote closes StreamUrl. A block cut off before the closing quote still yields what it has, and
  // one without StreamTitle yields an empty title.
  const struct {
    const char* block;
    const char* title;
  } cases[] = {
      {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
      {"StreamTitle='Guns N' Roses - Patience';StreamUrl='http://x/';", "Guns N' Roses - Patience"},
      {"StreamTitle='It's 5 o'clock';", "It's 5 o'clock"},
      {"StreamTitle='';StreamUrl='';", ""},
      {"StreamUrl='http://x/';", ""},
      {"StreamTitle='No end quote", "No end quote"},
      {"StreamTitle='  padded  ';", "padded"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StreamInput::icyStreamTitle(c.block), QByteArray(c.title)) << c.block;
}

TEST(NowPlaying, TitlesAreDecodedAsStationsSendThem) {
  // The "too long" case only tests the cut while kMaxTitleLength is below 1000.
  const QString longTitle(1000, QLatin1Char('x'));
  // Places the emoji's two UTF-16 units at indexes kMaxTitleLength - 2 and kMaxTitleLength - 1.
  // Keeping kMaxTitleLength - 1 units and adding the ellipsis would leave a lone high surrogate,
  // so the expected title drops the whole pair and ends one unit shorter than the limit.
  QString cutAtEmoji = QString(StreamController::kMaxTitleLength - 2, QLatin1Char('x'));
  cutAtEmoji += QString::fromUtf8("\xF0\x9F\x8E\xB5 and more");  // a surrogate pair at the cut
  // Bytes that are not valid UTF-8 are expected to be read as Windows-1252: 0x96 is a dash there
  // and 0x93 and 0x94 are quotation marks, while Latin-1 has control characters at those values.
  // Control characters become spaces, with a run such as "\r\n" giving one space and the trailing
  // \x01 leaving none.
  const struct {
    const char* name;
    QByteArray bytes;
    QString title;
  } cases[] = {
      {"UTF-8", "Caf\xC3\xA9 \xE2\x80\x93 Bj\xC3\xB6rk", QString::fromUtf8("Café – Björk")},
      {"Latin-1", "Caf\xE9 au lait", QString::fromUtf8("Café au lait")},
      {"Windows-1252", "Caf\xE9 \x96 \x93Quoted\x94", QString::fromUtf8("Café – “Quoted”")},
      {"control characters and line breaks", "One\tTwo\r\nThree\x01",
       QStringLiteral("One Two Three")},
      {"nothing", "", QString()},
      {"too long", longTitle.toUtf8(),
       QString(StreamController::kMaxTitleLength - 1, QLatin1Char('x')) + QChar(0x2026)},
      {"too long, cut inside a surrogate pair", cutAtEmoji.toUtf8(),
       QString(StreamController::kMaxTitleLength - 2, QLatin1Char('x')) + QChar(0x2026)},
  };
  for (const auto& c : cases) {
    const QString got = StreamController::decodeTitle(c.bytes);
    EXPECT_EQ(got, c.title) << c.name;
    // The limit counts UTF-16 units and includes the ellipsis.
    EXPECT_LE(got.size(), StreamController::kMaxTitleLength) << c.name;
  }
}

// The titles velmora-play printed so far ("<seconds> title <text>").
QStringList printedTitles(const QString& file) {
  // The file is read from the start on each call, so a test can poll it while the tool is still
  // writing. A file that cannot be opened yet counts as no titles.
  QFile out(file);
  QStringList titles;
  if (!out.open(QIODevice::ReadOnly)) return titles;
  for (const QByteArray& line : out.readAll().split('\n')) {
    const qsizetype space = line.indexOf(' ');
    // In "3.2 title First Song" the space is at index 3, "title " fills 4 to 9, and the text
    // begins at 3 + 7 = 10. Lines without a space, where indexOf gives -1, are passed over.
    if (space > 0 && line.mid(space + 1).startsWith("title "))
      titles << QString::fromUtf8(line.mid(space + 7));
  }
  return titles;
}

TEST(NowPlaying, AnIcecastTitleChangeReachesThePlayToolInLatin1AsSent) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.start()) << qPrintable(pulse.error());
  PrivateIcecast icecast;
  QString why;
  ASSERT_TRUE(icecast.start(&why)) << qPrintable(why);
  // Set before the tool connects, so that the first title is there to be found and the later
  // change is a real change.
  ASSERT_TRUE(icecast.setTitle(QStringLiteral("First Song")));

  QTemporaryDir dir;
  ChildProcess tool;
  ChildProcess::Options o;
  o.env = pulse.clientEnv();
  o.stdoutFile = dir.filePath(QStringLiteral("play.out"));
  // The 40 seconds given to the tool cover both waits below, 20 s and 15 s, so it is not due to
  // end while a title is still awaited.
  ASSERT_TRUE(tool.start(QStringLiteral(VELMORA_PLAY_BIN),
                         {QStringLiteral("--seconds"), QStringLiteral("40"), icecast.url()}, o));
  const auto printed = [&] { return printedTitles(o.stdoutFile); };
  ASSERT_TRUE(waitFor([&] { return printed().contains(QStringLiteral("First Song")); }, 20000))
      << qPrintable(printed().join(QLatin1Char('|')));

  // Icecast sends an MP3 mount's titles in Latin-1, whatever it was given.
  const QString accented = QString::fromUtf8("Caf\xC3\xA9 au lait \xC3\xA0 Montr\xC3\xA9\x61l");
  ASSERT_TRUE(icecast.setTitle(accented));
  EXPECT_TRUE(waitFor([&] { return printed().contains(accented); }, 15000))
      << qPrintable(printed().join(QLatin1Char('|')));
  // The server repeats a title in every block: each is printed once.
  EXPECT_EQ(printed().count(QStringLiteral("First Song")), 1);
  tool.stop(SIGINT, 10000);
}

// Two Ogg Vorbis streams one after the other, each with its own comments,
// as a station that starts a new stream for each song sends them.
QByteArray chainedOgg() {
  QTemporaryDir dir;
  // Each file is a complete Ogg stream with its own headers, so joining the bytes end to end makes
  // a valid chain.
  QByteArray chain;
  for (const char* song : {"Part One", "Part Two"}) {
    const QString file = dir.filePath(QLatin1String(song) + QStringLiteral(".ogg"));
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:sample_rate=44100:duration=4"), QStringLiteral("-c:a"),
         QStringLiteral("libvorbis"), QStringLiteral("-b:a"), QStringLiteral("64k"),
         QStringLiteral("-metadata"), QStringLiteral("title=") + QLatin1String(song),
         QStringLiteral("-metadata"), QStringLiteral("artist=Velmora Test"), file});
    // The file may be read only once ffmpeg has finished writing it. The result is not checked
    // here: if ffmpeg could not run, opening the file fails and the empty return value trips the
    // caller's size check.
    ffmpeg.waitForFinished(60000);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    chain += f.readAll();
  }
  return chain;
}

TEST(NowPlaying, EachChainOfAnOggStreamBringsItsTitle) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.start()) << qPrintable(pulse.error());
  // The player runs inside this process, so the test server has to be made known here before the
  // player is created; the play tool gets it through its own environment instead.
  pulse.exportToThisProcess();
  LiveStreamServer::Options o;
  o.programme = chainedOgg();
  ASSERT_GT(o.programme.size(), 10000) << "ffmpeg made no programme";
  o.contentType = "application/ogg";
  o.bytesPerSecond = int(o.programme.size() / 8);  // two chains of 4 s
  o.burstBytes = int(o.programme.size());          // from the first page, headers and all
  LiveStreamServer station(o);

  auto player = Streamer::create(QUrl(station.url()), 1.0f);
  std::mutex mutex;
  QStringList titles;
  // The observer writes to locals of this test while the test thread polls them, so both sides
  // take the mutex, and heard() returns a copy made under it.
  player->setTitleObserver([&](const QByteArray& title) {
    std::lock_guard lock(mutex);
    titles << QString::fromUtf8(title);
  });
  const auto heard = [&] {
    std::lock_guard lock(mutex);
    return titles;
  };
  // Declared after the mutex and the titles, so it runs before they are destroyed, also when an
  // ASSERT returns early. Waiting for the threads keeps a late observer call from touching dead
  // locals.
  auto cleanup = qScopeGuard([&] {
    player->stop();
    waitFor([&] { return !player->threadsRunning(); }, 10000);
  });
  player->start();
  ASSERT_TRUE(waitFor([&] { return heard().size() >= 2; }, 20000))
      << qPrintable(heard().join(QLatin1Char('|')));
  // Each title is joined from the two comments as "artist - title". Only the first two are
  // compared, so titles that come later do not matter.
  EXPECT_EQ(heard().mid(0, 2), (QStringList{QStringLiteral("Velmora Test - Part One"),
                                            QStringLiteral("Velmora Test - Part Two")}));
  EXPECT_EQ(player->state(), Streamer::kPlaying) << "a new chain stopped the player";
}

}  // namespace
