// A listener switching stations fast: 200 switches within a minute across
// the demo catalogue, through the stream controller, the data store and the
// real directory. Also built with ThreadSanitizer in its own run.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <malloc.h>

#include <random>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "ChildProcess.h"
#include "DirectoryServer.h"
#include "PulseServer.h"
#include "ReaderHarness.h"
#include "TestServices.h"
#include "directory/DataStore.h"
#include "directory/VelmoraAPIClient.h"
#include "platform/Preferences.h"
#include "player/StreamController.h"
#include "player/Streamer.h"
#include "player/WebPlayerHost.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Bytes the program holds on the heap. Under a sanitizer that is the
// sanitizer's count of live allocations (the resident size would include
// ASan's quarantine of freed memory).
size_t heapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

struct Counting : StreamControllerDelegate {
  int connecting = 0, started = 0, stopped = 0, failed = 0;
  void streamWillStartConnecting() override { ++connecting; }
  void streamWillStartBuffering() override {}
  void streamDidStart() override { ++started; }
  void streamDidStop() override { ++stopped; }
  void streamDidFail() override { ++failed; }
};

struct NoWindow : WebPlayerHost {
  struct Window : WebPlayerWindow {
    void close() override {}
  };
  std::unique_ptr<WebPlayerWindow> open(const QUrl&, std::function<void()>,
                                        std::function<void()>) override {
    return std::make_unique<Window>();
  }
};

// The demo catalogue's streams, as ./run serves them. Started with our own
// fork and exec (see DirectoryServer::runCommand).
struct DemoStreams {
  QTemporaryDir dir;
  QString streams, pages, error;
  int run(const char* command) {
    ChildProcess p;
    ChildProcess::Options o;
    o.stdoutFile = dir.filePath(QStringLiteral("demo.out"));
    o.stderrFile = o.stdoutFile;
    return p
        .run(QStringLiteral("python3"),
             {QStringLiteral(VELMORA_SOURCE_DIR "/scripts/demo_streams.py"), QLatin1String(command),
              dir.filePath(QStringLiteral("s"))},
             o, 60000)
        .value_or(-1);
  }
  bool start() {
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther |
                                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const int status = run("start");
    QFile out(dir.filePath(QStringLiteral("demo.out")));
    out.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(out.readAll());
    if (status != 0) {
      error = text;
      return false;
    }
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      if (line.startsWith(QLatin1String("STREAMS="))) streams = line.mid(8);
      if (line.startsWith(QLatin1String("PAGES="))) pages = line.mid(6);
    }
    return !streams.isEmpty() && !pages.isEmpty();
  }
  ~DemoStreams() { run("stop"); }
};

}  // namespace

TEST(ControllerStorm, TwoHundredStationSwitchesInAMinuteEndWithTheLastOnePlaying) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.start()) << qPrintable(pulse.error());
  pulse.exportToThisProcess();
  DemoStreams demo;
  ASSERT_TRUE(demo.start()) << qPrintable(demo.error);
  DirectoryServer directory;
  DirectoryServer::Options o;
  o.streamBase = demo.streams;
  o.pageBase = demo.pages;
  ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());

  NoWindow web;
  WebPlayerHost::setShared(&web);
  QTemporaryDir dir;
  VelmoraAPIClient client(QUrl(directory.url()), QLatin1String(DirectoryServer::kKey));
  Preferences prefs(dir.filePath(QStringLiteral("p.conf")));
  DataStore store(dir.path(), client, prefs);
  bool listed = false;
  store.getLocalStationsWithSuccess([&](bool fromFiles) { listed = !fromFiles; }, {});
  ASSERT_TRUE(spinUntil([&] { return listed; }));
  const StationList stations = store.localStations();
  ASSERT_EQ(stations.size(), 12);

  Counting events;
  auto controller = std::make_unique<StreamController>(store);
  controller->setDelegate(&events);
  controller->setVolume(0.5f);
  {
    // Warm-up: libraries and sanitizers start helper threads of their own on
    // first use; those stay and are not ours.
    controller->startPlayingStation(stations.first());
    ASSERT_TRUE(spinUntil([&] { return events.started > 0; }, 30000));
    controller->stop();
    spinUntil([] { return false; }, 1000);
  }
  const int baseThreads = threadCount();
  const size_t baseHeap = heapBytes();

  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> pick(0, int(stations.size()) - 1);
  std::uniform_int_distribution<int> pauseMs(0, 550);  // 200 switches, about a minute
  for (int i = 0; i < 200; ++i) {
    controller->startPlayingStation(stations[pick(random)]);
    if (i % 7 == 0) controller->mute();
    if (i % 7 == 3) controller->setVolume(0.4f);
    if (i % 11 == 5) controller->stop();
    spinUntil([] { return false; }, pauseMs(random));
  }
  const StationRef last = stations[4];  // Harbour Radio, behind a playlist
  const int startedBefore = events.started;
  controller->startPlayingStation(last);
  ASSERT_TRUE(spinUntil([&] { return events.started > startedBefore; }, 30000))
      << "the last station plays";
  EXPECT_EQ(controller->streamerState(), Streamer::kPlaying);
  EXPECT_EQ(controller->currentStation(), last);
  EXPECT_GT(events.connecting, 200);

  // The players of the switches are gone: threads back to the baseline plus
  // the playing station's start and reader threads and the sound server's.
  spinUntil([&] { return threadCount() <= baseThreads + 3; }, 20000);
  EXPECT_LE(threadCount(), baseThreads + 3)
      << "one playing station's threads on top of the baseline";
  EXPECT_LT(heapBytes(), baseHeap + 32 * 1024 * 1024)
      << "memory back near the baseline: " << baseHeap / 1024 << " KiB before, "
      << heapBytes() / 1024 << " KiB after";
  controller.reset();
  WebPlayerHost::setShared(nullptr);
}
