#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <string_view>

#include "app/AppDelegate.h"
#include "app/MenuController.h"
#include "app/StartupTrace.h"
#include "app/Translations.h"
#include "app/WebPlayerProcessHost.h"
#include "directory/DataStore.h"
#include "platform/Bundle.h"
#include "platform/Preferences.h"
#include "platform/SingleInstance.h"
#include "player/Session.h"
#include "player/StreamController.h"
#include "player/TitleHistory.h"
#include "services/GoogleAnalyticsManager.h"
#include "velmora/Version.h"

extern "C" bool velmora_standard_error_discarded();

namespace {

constexpr char kHelp[] =
    "Usage: velmora [--hidden] [--play-pause] [--import FILE]\n"
    "Internet radio for the desktop.\n"
    "\n"
    "  --hidden      start in the tray, without the window\n"
    "  --play-pause  play or pause the station (the running Velmora's)\n"
    "  --import FILE add the stations of an M3U, PLS or XSPF list\n"
    "  --version     print the version\n"
    "  --help        print this help\n";

struct Options {
  bool hidden = false;
  bool playPause = false;
  QString import;  // a station list to import, absolute
};

// Before the application object, so --help and --version need no display.
// Options this version does not know (Qt's own among them) are passed over.
std::optional<int> readOptions(int argc, char* argv[], Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("velmora %s\n", velmora::kVersion);
      return 0;
    }
    if (arg == "--import") {
      if (i + 1 >= argc) {
        std::fputs("velmora: --import needs a file\n", stdout);
        return 2;
      }
      options.import = QFileInfo(QString::fromLocal8Bit(argv[++i])).absoluteFilePath();
      continue;
    }
    options.hidden = options.hidden || arg == "--hidden";
    options.playPause = options.playPause || arg == "--play-pause";
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Standard error went to /dev/null before any library was set up.
  if (!velmora_standard_error_discarded()) return 1;
  velmora::StartupTrace::markNow("main");
  Options options;
  if (const std::optional<int> done = readOptions(argc, argv, options)) return *done;

  // The tray's panel is placed at its icon, which Wayland does not let a
  // program do: through XWayland it can, where that is there and the
  // listener chose no platform.
  if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") &&
      qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  velmora::StartupTrace::markNow("application");
  QApplication::setOrganizationName(velmora::bundleExecutable());
  QApplication::setApplicationName(velmora::bundleExecutable());
  QApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
  QApplication::setApplicationVersion(velmora::bundleShortVersionString());
  QApplication::setDesktopFileName(QStringLiteral("velmora"));
  velmora::installTranslations();
  // Velmora lives on in the tray when its windows are closed.
  QApplication::setQuitOnLastWindowClosed(false);

  velmora::SingleInstance instance(velmora::SingleInstance::defaultBasePath());
  if (!instance.claim()) {
    // Started at log-in while one already runs: it stays as it is.
    if (!options.import.isEmpty()) return instance.sendImport(options.import) ? 0 : 1;
    if (options.hidden && !options.playPause) return 0;
    return instance.sendToRunning(options.playPause ? velmora::SingleInstance::Request::PlayPause
                                                    : velmora::SingleInstance::Request::Activate)
               ? 0
               : 1;
  }

  velmora::WebPlayerProcessHost webPlayers;
  velmora::WebPlayerHost::setShared(&webPlayers);
  velmora::Preferences& preferences = velmora::Preferences::shared();
  velmora::AppDelegate delegate(preferences);
  // The shared services, made once; below this point nothing reaches for
  // them: each part is handed what it needs.
  velmora::DataStore& store = velmora::DataStore::sharedInstance();
  velmora::GoogleAnalyticsManager& analytics = velmora::GoogleAnalyticsManager::sharedInstance();
  store.setAnalytics(analytics);
  velmora::StreamController streamController(store);
  velmora::Session session(streamController, store, preferences, analytics);
  velmora::TitleHistory history(store.titleHistoryFilePath());
  QObject::connect(&session, &velmora::Session::playingTitleChanged, &history,
                   &velmora::TitleHistory::hear);
  velmora::MenuController menu(session, store, preferences, history);
  menu.setStartHidden(options.hidden);
  if (options.playPause) menu.playWhenReady();
  if (!options.import.isEmpty()) menu.importWhenReady(options.import);
  delegate.setMenuController(&menu);
  QObject::connect(&instance, &velmora::SingleInstance::activationRequested, &delegate, [&] {
    delegate.applicationShouldHandleReopen(!QApplication::topLevelWindows().isEmpty());
  });
  QObject::connect(&instance, &velmora::SingleInstance::playPauseRequested, &menu,
                   &velmora::MenuController::launcherPlayPause);
  QObject::connect(&instance, &velmora::SingleInstance::importRequested, &menu,
                   &velmora::MenuController::importWhenReady);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                   [&] { delegate.applicationShouldTerminate(); });
  QTimer::singleShot(0, &delegate, &velmora::AppDelegate::applicationDidFinishLaunching);
  const int status = QApplication::exec();
  velmora::WebPlayerHost::setShared(nullptr);
  // A favourite changed just before the quit is on disk before the process ends.
  store.waitForWrites();
  return status;
}
