#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "app/AppDelegate.h"
#include "app/WebPlayerWindowController.h"
#include "platform/Bundle.h"
#include "platform/Preferences.h"
#include "platform/SingleInstance.h"

int main(int argc, char* argv[]) {
  // Velmora has no command line: everything Qt and FFmpeg would say on
  // standard error goes nowhere.
  if (!std::freopen("/dev/null", "a", stderr)) return 1;

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // Qt WebEngine asks for it
  QApplication app(argc, argv);
  QApplication::setOrganizationName(velmora::bundleExecutable());
  QApplication::setApplicationName(velmora::bundleExecutable());
  QApplication::setApplicationVersion(velmora::bundleShortVersionString());
  // Velmora lives on in the tray when its windows are closed.
  QApplication::setQuitOnLastWindowClosed(false);

  velmora::SingleInstance instance(velmora::SingleInstance::defaultBasePath());
  if (!instance.claim()) return instance.activateRunning() ? 0 : 1;

  velmora::WebPlayerWindowHost webPlayers;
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
