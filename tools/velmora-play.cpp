// velmora-play: plays one stream address through Velmora's own player,
// headless unless --web. The headless tool links no GUI libraries (it starts
// faster and stays small); --web hands over to velmora-play-web, the same
// program built with the web player window. Prints every state change as
// "<seconds since start> state <n>" and, when a station that played drops,
// each round of its reconnect as "<seconds> reconnecting <n>", and the title
// the station announces as "<seconds> title <text>" when it changes; exits 0 when
// playback started (state 3 was reached), 1 otherwise. Ctrl-C stops cleanly.
//
//   velmora-play [--volume 0..1] [--seconds N] [--keep-ahead S] [--no-reconnect]
//                [--record FOLDER] [--web] [--verbose] URL
//   velmora-play [--volume 0..1] [--seconds N] [--web] [--verbose] --station NAME
//
// --station plays a station of the configured directory (the first match of
// a search for NAME) through the stream controller and prints its events.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#ifdef VELMORA_PLAY_WEB
#include <QApplication>

#include "app/WebPlayerWindowController.h"
#endif
#include <unistd.h>

#include "PlayAddress.h"
#include "PlayStation.h"
#include "player/EngineModule.h"
#include "player/WebPlayerHost.h"

namespace {

const auto g_start = std::chrono::steady_clock::now();

double sinceStart() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
}

// Milliseconds left of --seconds counted from the start, at least 1; 0 for none.
double remainingMs(double seconds) {
  return seconds > 0 ? std::max(1.0, (seconds - sinceStart()) * 1000) : 0;
}

int usage(const char* why) {
  std::fprintf(stderr,
               "velmora-play: %s\nusage: velmora-play [--volume 0..1] [--seconds N] "
               "[--keep-ahead S] [--no-reconnect] [--record FOLDER] [--web] [--verbose] "
               "URL | --station NAME\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  velmora::Player::useLinkedEngine(&velmora_create_player);
  float volume = 1.0f;
  double seconds = 0;
  velmora::tools::PlayOptions options;
  bool web = false;
  bool verbose = false;  // let FFmpeg speak on standard error
  const char* address = nullptr;
  const char* station = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    char* end = nullptr;
    if (!std::strcmp(a, "--volume") && i + 1 < argc) {
      volume = std::strtof(argv[++i], &end);
      if (*end || volume < 0 || volume > 1) return usage("--volume takes a number from 0 to 1");
    } else if (!std::strcmp(a, "--seconds") && i + 1 < argc) {
      seconds = std::strtod(argv[++i], &end);
      if (*end || seconds <= 0) return usage("--seconds takes a positive number");
    } else if (!std::strcmp(a, "--keep-ahead") && i + 1 < argc) {
      options.keepAheadSeconds = std::strtod(argv[++i], &end);
      if (*end || options.keepAheadSeconds < 0 || options.keepAheadSeconds > 60)
        return usage("--keep-ahead takes seconds from 0 to 60");
    } else if (!std::strcmp(a, "--no-reconnect")) {
      options.reconnect = false;
    } else if (!std::strcmp(a, "--record") && i + 1 < argc) {
      options.recordFolder = QString::fromLocal8Bit(argv[++i]);
      if (options.recordFolder.isEmpty()) return usage("--record takes a folder");
    } else if (!std::strcmp(a, "--station") && i + 1 < argc) {
      station = argv[++i];
    } else if (!std::strcmp(a, "--web")) {
      web = true;
    } else if (!std::strcmp(a, "--verbose")) {
      verbose = true;
    } else if (a[0] == '-' && a[1]) {
      return usage("unknown option");
    } else if (!address) {
      address = a;
    } else {
      return usage("one URL only");
    }
  }
  if (!address && !station) return usage("no URL or station given");
  if (address && station) return usage("a URL or a station, not both");
  if (station && !options.recordFolder.isEmpty()) return usage("--record takes a URL");
  if (!verbose) av_log_set_level(AV_LOG_QUIET);

  std::unique_ptr<QCoreApplication> app;
#ifdef VELMORA_PLAY_WEB
  std::unique_ptr<velmora::WebPlayerWindowHost> host;
  if (web) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    app = std::make_unique<QApplication>(argc, argv);
    host = std::make_unique<velmora::WebPlayerWindowHost>();
    velmora::WebPlayerHost::setShared(host.get());
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
#else
  if (web) {
    // Same arguments, to the build that can show a window.
    const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    const QByteArray webTool =
        QDir(self).filePath(QStringLiteral("velmora-play-web")).toLocal8Bit();
    argv[0] = const_cast<char*>(webTool.constData());
    ::execv(webTool.constData(), argv);
    std::fprintf(stderr, "velmora-play: cannot run %s for --web\n", webTool.constData());
    return 2;
  }
  app = std::make_unique<QCoreApplication>(argc, argv);
#endif

  if (station) {
    const int status =
        velmora::tools::playStation(QString::fromLocal8Bit(station), volume, remainingMs(seconds));
    velmora::WebPlayerHost::setShared(nullptr);
    return status;
  }

  const int status = velmora::tools::playAddress(QString::fromLocal8Bit(address), web, volume,
                                                 remainingMs(seconds), options);
  velmora::WebPlayerHost::setShared(nullptr);
  return status;
}
