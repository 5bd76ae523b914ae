#include <QApplication>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/WebPlayerProcessHost.h"
#include "platform/Bundle.h"
#include "platform/Preferences.h"
#include "platform/SingleInstance.h"

extern "C" bool velmora_standard_error_discarded();

int main(int argc, char* argv[]) {
  // Standard error went to /dev/null before any library was set up.
  if (!velmora_standard_error_discarded()) return 1;

  QApplication app(argc, argv);
  QApplication::setOrganizationName(velmora::bundleExecutable());
  QApplication::setApplicationName(velmora::bundleExecutable());
  QApplication::setApplicationVersion(velmora::bundleShortVersionString());
  // Velmora lives on in the tray when its windows are closed.
  QApplication::setQuitOnLastWindowClosed(false);

  velmora::SingleInstance instance(velmora::SingleInstance::defaultBasePath());
  if (!instance.claim()) return instance.activateRunning() ? 0 : 1;

  velmora::WebPlayerProcessHost webPlayers;
  velmora::WebPlayerHost::setShared(&webPlayers);
  velmora::AppDelegate delegate(velmora::Preferences::shared());
  QObject::connect(&instance, &velmora::SingleInstance::activationRequested, &delegate, [&] {
    delegate.applicationShouldHandleReopen(!QApplication::topLevelWindows().isEmpty());
  });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                   [&] { delegate.applicationShouldTerminate(); });
  QTimer::singleShot(0, &delegate, &velmora::AppDelegate::applicationDidFinishLaunching);
  return QApplication::exec();
}
