#include <QApplication>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/MenuController.h"
#include "app/StartupTrace.h"
#include "app/WebPlayerProcessHost.h"
#include "directory/DataStore.h"
#include "platform/Bundle.h"
#include "platform/Preferences.h"
#include "platform/SingleInstance.h"
#include "player/StreamController.h"

extern "C" bool velmora_standard_error_discarded();

int main(int argc, char* argv[]) {
  // Standard error went to /dev/null before any library was set up.
  if (!velmora_standard_error_discarded()) return 1;
  velmora::StartupTrace::markNow("main");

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
  // Velmora lives on in the tray when its windows are closed.
  QApplication::setQuitOnLastWindowClosed(false);

  velmora::SingleInstance instance(velmora::SingleInstance::defaultBasePath());
  if (!instance.claim()) return instance.activateRunning() ? 0 : 1;

  velmora::WebPlayerProcessHost webPlayers;
  velmora::WebPlayerHost::setShared(&webPlayers);
  velmora::Preferences& preferences = velmora::Preferences::shared();
  velmora::AppDelegate delegate(preferences);
  velmora::StreamController streamController(velmora::DataStore::sharedInstance());
  velmora::MenuController menu(streamController, velmora::DataStore::sharedInstance(), preferences);
  menu.setStartHidden(QCoreApplication::arguments().contains(QStringLiteral("--hidden")));
  delegate.setMenuController(&menu);
  QObject::connect(&instance, &velmora::SingleInstance::activationRequested, &delegate, [&] {
    delegate.applicationShouldHandleReopen(!QApplication::topLevelWindows().isEmpty());
  });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                   [&] { delegate.applicationShouldTerminate(); });
  QTimer::singleShot(0, &delegate, &velmora::AppDelegate::applicationDidFinishLaunching);
  const int status = QApplication::exec();
  velmora::WebPlayerHost::setShared(nullptr);
  return status;
}
