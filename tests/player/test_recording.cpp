// Recording a station: a live loopback station that announces its titles
// in ICY metadata and drops once, played by the stream controller into a
// recorded PulseAudio sink, recorded into files that are compared byte by
// byte with what the station sent; a folder that cannot be written; and a
// disk that fills (a file size limit on velmora-play).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "LiveStationTest.h"
#include "LiveStreamServer.h"
#include "Wait.h"
#include "player/Player.h"
#include "player/StreamController.h"
#include "player/StreamRecorder.h"

using namespace velmora;
using namespace velmora::test;

namespace {

using End = LiveStreamServer::End;
constexpr int kBytesPerSecond = 16000;
constexpr int kMetaInt = 16000;

const QByteArray& programme() { return sweepProgramme(); }

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The audio of a recorded MP3 file: what follows its ID3v2 tag.
QByteArray withoutTag(const QByteArray& file) {
  if (!file.startsWith("ID3") || file.size() < 10) return file;
  const auto b = [&](int i) { return int(uchar(file[i])) & 0x7f; };
  return file.mid(10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9)));
}

// MPEG-1 Layer III frames from the first byte to the last, none cut short:
// how many, or -1 when the bytes are not whole frames.
int wholeFrames(const QByteArray& audio) {
  static const int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kRates[] = {44100, 48000, 32000};
  int frames = 0;
  for (qsizetype at = 0; at < audio.size(); ++frames) {
    if (audio.size() - at < 4) return -1;
    const auto h = [&](int i) { return int(uchar(audio[at + i])); };
    if (h(0) != 0xff || (h(1) & 0xfe) != 0xfa) return -1;
    const int bitrate = (h(2) >> 4), rate = (h(2) >> 2) & 3, padding = (h(2) >> 1) & 1;
    if (bitrate == 0 || bitrate == 15 || rate == 3) return -1;
    at += 144 * kKbps[bitrate] * 1000 / kRates[rate] + padding;
    if (at > audio.size()) return -1;
  }
  return frames;
}

// Where `audio` begins in the station's programme bytes (looped), or -1.
int64_t placeInProgramme(const QByteArray& audio) {
  static const QByteArray twice = programme() + programme();
  const qsizetype at = twice.indexOf(audio.left(4096));
  if (at < 0 || twice.mid(at, audio.size()) != audio) return -1;
  return at;
}

// What FFmpeg makes of a file: its tags, and whether it decodes to the end.
struct Probe {
  QString artist, title;
  bool decodes = false;
  QString errors;
};
Probe probe(const QString& path) {
  Probe p;
  QProcess tags;
  tags.start(QStringLiteral("ffprobe"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
              QStringLiteral("format_tags=artist,title"), QStringLiteral("-of"),
              QStringLiteral("default=nw=1"), path});
  tags.waitForFinished(30000);
  for (const QString& line : QString::fromUtf8(tags.readAllStandardOutput()).split(u'\n')) {
    if (line.startsWith(QLatin1String("TAG:artist="))) p.artist = line.mid(11);
    if (line.startsWith(QLatin1String("TAG:title="))) p.title = line.mid(10);
  }
  QProcess decode;
  decode.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-xerror"),
                QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("null"),
                QStringLiteral("-")});
  decode.waitForFinished(60000);
  p.errors = QString::fromUtf8(decode.readAllStandardError());
  p.decodes = decode.exitStatus() == QProcess::NormalExit && decode.exitCode() == 0;
  return p;
}

struct Titled {
  double fromSeconds;  // of the programme
  const char* text;
};
// The station's titles; the last one holds characters no file name takes.
constexpr double kOnAir = 6;
const Titled kTitles[] = {
    {0, "Ada Lake - First Light"},
    {kOnAir + 6, "Ben Moor - Second Wind"},
    {kOnAir + 14, "Cleo/Nash - Third: \"Time\"?"},
};

class Recorder : public LiveStationTest {
 protected:
  void startStation(std::vector<LiveStreamServer::Step> plan) {
    LiveStreamServer::Options o;
    o.programme = programme();
    o.onAirSeconds = kOnAir;
    o.icyMetaInt = kMetaInt;
    for (const Titled& t : kTitles)
      o.titles.push_back({int64_t(t.fromSeconds * kBytesPerSecond), t.text});
    o.plan = std::move(plan);
    station = std::make_unique<LiveStreamServer>(std::move(o));
    startDirectory(station->url());
    if (!HasFatalFailure()) play();
  }

  velmora::Recording::Options options(const QString& folder) const {
    velmora::Recording::Options o;
    o.folder = folder;
    o.stationName = QStringLiteral("Live");
    o.title = controller->title();
    o.decodeTitle = &StreamController::decodeTitle;
    return o;
  }
};

// Through two title changes and a drop the player bridges: one file per
// title, named and tagged after it, each whole frames that FFmpeg decodes
// from the first to the last, and together exactly the run of bytes the
// station sent from the start of the recording: nothing lost at the drop
// or between the files, nothing twice.
TEST_F(Recorder, SplitsAtEachTitleAndJoinsADropWithNothingLostOrTwice) {
  // The drop: 11 s after the first connection, refused for 2 s (less than
  // the 4 s of burst queued ahead).
  startStation({{11, End::Close, 2}});
  ASSERT_TRUE(waitFor([&] { return controller->title() == QLatin1String(kTitles[0].text); }, 30000))
      << "no title before the recording";
  const QString folder = dir.filePath(QStringLiteral("Music/Velmora"));
  velmora::Recording::Failure failure;
  ASSERT_TRUE(controller->startRecording(options(folder), &failure)) << qPrintable(failure.detail);
  // Past the third title's start, by what is queued ahead and some.
  const double untilSeconds = kTitles[2].fromSeconds - kOnAir + 9;
  QTest::qWait(int(untilSeconds * 1000) - 1000);
  EXPECT_EQ(station->connections(), 2) << "the drop was not made";
  EXPECT_TRUE(controller->isRecording());
  const QStringList files = controller->recordingFiles();
  controller->stopRecording();
  EXPECT_FALSE(controller->isRecording());

  ASSERT_EQ(files.size(), 3) << qPrintable(files.join(u'\n'));
  const QStringList names = {QStringLiteral("Ada Lake - First Light.mp3"),
                             QStringLiteral("Ben Moor - Second Wind.mp3"),
                             QStringLiteral("Cleo_Nash - Third_ _Time__.mp3")};
  QByteArray together;
  int64_t start = -1;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i].toStdString());
    EXPECT_EQ(files[i], QDir(folder).filePath(names[i]));
    const QByteArray audio = withoutTag(readAll(files[i]));
    EXPECT_GT(wholeFrames(audio), 10) << "not whole frames from the first byte to the last";
    const int64_t at = placeInProgramme(audio);
    ASSERT_GE(at, 0) << "bytes the station did not send";
    if (i > 0) {
      // The file begins with the first frame after the title's block.
      const int64_t titleAt = int64_t(kTitles[i].fromSeconds * kBytesPerSecond);
      EXPECT_GE(at, titleAt);
      EXPECT_LT(at, titleAt + kMetaInt + 1500);
    } else {
      start = at;
    }
    const Probe p = probe(files[i]);
    EXPECT_TRUE(p.decodes) << qPrintable(p.errors);
    const auto [artist, title] = StreamRecorder::artistAndTitle(QString::fromUtf8(kTitles[i].text));
    EXPECT_EQ(p.artist, artist);
    EXPECT_EQ(p.title, title);
    together += audio;
  }
  EXPECT_EQ(placeInProgramme(together), start) << "a gap or a repeat between the files";
  // Everything from the start of the recording to its stop, as sent.
  EXPECT_GT(together.size(), int64_t((untilSeconds - 3) * kBytesPerSecond));
}

// A folder that cannot be made says so at once, and the station plays on.
TEST_F(Recorder, AFolderThatCannotBeWrittenStopsItBeforeItStarts) {
  startStation({});
  ASSERT_TRUE(waitFor([&] { return controller->streamerState() == Player::kPlaying; }, 30000));
  QFile blocker(dir.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  velmora::Recording::Failure failure;
  EXPECT_FALSE(
      controller->startRecording(options(dir.filePath(QStringLiteral("file/Velmora"))), &failure));
  EXPECT_EQ(failure.kind, velmora::Recording::Failure::CannotWrite);
  EXPECT_EQ(failure.path, dir.filePath(QStringLiteral("file/Velmora")));
  EXPECT_FALSE(failure.detail.isEmpty());
  EXPECT_FALSE(controller->isRecording());
  EXPECT_EQ(controller->streamerState(), Player::kPlaying);
}

// A disk that fills (here a file size limit): the recording stops and says
// so, the file holds whole frames up to the limit and decodes to its end,
// and the station plays on.
TEST_F(Recorder, ADiskThatFillsStopsItWithAFileThatPlaysToItsEnd) {
  LiveStreamServer::Options o;
  o.programme = programme();
  o.onAirSeconds = kOnAir;
  station = std::make_unique<LiveStreamServer>(std::move(o));
  const QString folder = dir.filePath(QStringLiteral("rec"));
  constexpr rlim_t kLimit = 100 * 1000;  // about 6 s of audio
  QProcess tool;
  tool.setChildProcessModifier([] {
    const rlimit limit{kLimit, kLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  tool.start(QStringLiteral(VELMORA_PLAY_BIN),
             {QStringLiteral("--seconds"), QStringLiteral("14"), QStringLiteral("--record"), folder,
              station->url()});
  ASSERT_TRUE(tool.waitForFinished(60000));
  const QString out = QString::fromUtf8(tool.readAllStandardOutput());
  EXPECT_EQ(tool.exitCode(), 0) << qPrintable(out);
  EXPECT_TRUE(out.contains(QLatin1String("recording-failed File too large"))) << qPrintable(out);
  // It kept playing after the recording ended, until the stop (state 1).
  const qsizetype failedAt = out.indexOf(QLatin1String("recording-failed"));
  const QString after = out.mid(failedAt, out.indexOf(QLatin1String(" state 1")) - failedAt);
  EXPECT_FALSE(after.contains(QLatin1String(" state "))) << qPrintable(out);
  const QStringList files = QDir(folder).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1) << qPrintable(files.join(u' '));
  const QString path = QDir(folder).filePath(files[0]);
  const QByteArray file = readAll(path);
  EXPECT_LE(file.size(), qsizetype(kLimit));
  EXPECT_GT(file.size(), qsizetype(kLimit) - 1000) << "less kept than the disk took";
  const QByteArray audio = withoutTag(file);
  EXPECT_GT(wholeFrames(audio), 100) << "a frame cut short at the end";
  EXPECT_GE(placeInProgramme(audio), 0);
  const Probe p = probe(path);
  EXPECT_TRUE(p.decodes) << qPrintable(p.errors);
}

// A title names its file: nothing in it leaves the folder, hides the file,
// or makes a name the file system refuses.
TEST(RecordingNames, ATitleBecomesAFileNameOnEveryFileSystem) {
  const QDateTime at(QDate(2026, 12, 17), QTime(14, 5, 9));
  const QString notes = QString(120, QChar(0x266A));                         // 3 UTF-8 bytes each
  const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB5").repeated(80);  // 4 bytes, 2 units
  const struct {
    QString title, station, name;
  } cases[] = {
      {QStringLiteral("Ada Lake - First Light"), QStringLiteral("Live"),
       QStringLiteral("Ada Lake - First Light")},
      {QStringLiteral("AC/DC - Back in Black"), {}, QStringLiteral("AC_DC - Back in Black")},
      {QStringLiteral("../../etc/passwd"), {}, QStringLiteral("_.._etc_passwd")},
      {QStringLiteral("  ..hidden. "), {}, QStringLiteral("hidden")},
      {QStringLiteral("a\tb\nc\x7f:*?\"<>|\\"), {}, QStringLiteral("a_b_c_________")},
      {QStringLiteral("  Two   spaces  "), {}, QStringLiteral("Two spaces")},
      {QString(), QStringLiteral("Radio/One"), QStringLiteral("Radio_One 2026-12-17 14.05.09")},
      {QStringLiteral("..."), QStringLiteral("Live"), QStringLiteral("Live 2026-12-17 14.05.09")},
      {QString(), QString(), QStringLiteral("Velmora 2026-12-17 14.05.09")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StreamRecorder::fileNameFor(c.title, c.station, at), c.name) << qPrintable(c.title);
  // Long titles are cut to whole characters, well within NAME_MAX.
  for (const QString& longTitle : {notes, emoji}) {
    const QString name = StreamRecorder::fileNameFor(longTitle, {}, at);
    EXPECT_LE(name.toUtf8().size(), 200);
    EXPECT_GT(name.toUtf8().size(), 190);
    EXPECT_TRUE(longTitle.startsWith(name));
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name) << "a character cut in half";
  }
  EXPECT_EQ(StreamRecorder::artistAndTitle(QStringLiteral("A - B - C")),
            std::make_pair(QStringLiteral("A"), QStringLiteral("B - C")));
  EXPECT_EQ(StreamRecorder::artistAndTitle(QStringLiteral("Just a title")),
            std::make_pair(QString(), QStringLiteral("Just a title")));
}

}  // namespace
