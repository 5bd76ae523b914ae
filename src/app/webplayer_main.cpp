// velmora-webplayer URL: the window in which a web-only station's own page
// plays, as a process of its own (see WebPlayerProcessHost.h). It ends when
// the user closes the window, or empties the page and ends when a line
// arrives on standard input or standard input closes (Velmora moved on).
#include <QApplication>
#include <QSocketNotifier>
#include <QUrl>

#include <unistd.h>

#include <cstdio>

#include "app/WebPlayerWindowController.h"
#include "platform/WebAddress.h"

namespace {
constexpr int kCannotPlay = 3;  // Velmora counts any status but 0 as a failed station
}

int main(int argc, char* argv[]) {
  // Chromium will not start as root with its sandbox, and hangs instead of
  // saying so; fail at once so the station fails visibly.
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
    std::fprintf(stderr,
                 "velmora-webplayer: the browser engine does not run as root "
                 "(set QTWEBENGINE_DISABLE_SANDBOX=1 to run it without its sandbox)\n");
    return kCannotPlay;
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // Qt WebEngine asks for it
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("velmora"));
  QApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
  QApplication::setDesktopFileName(QStringLiteral("velmora"));
  const QStringList args = QApplication::arguments();
  const qsizetype at = args.indexOf(QStringLiteral("--"));
  const QUrl url(at >= 0 && at + 1 < args.size() ? args.at(at + 1) : args.value(1));
  if (!velmora::isWebAddress(url)) {
    std::fprintf(stderr, "usage: velmora-webplayer [--] http(s)-URL\n");
    return 2;
  }
  velmora::WebPlayerWindowController window(
      url, [] { QApplication::quit(); }, [] { QCoreApplication::exit(kCannotPlay); });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[64];
    // Anything, or the end of input: Velmora is done with this station.
    (void)::read(STDIN_FILENO, buffer, sizeof buffer);
    input.setEnabled(false);
    window.close();
    QApplication::quit();
  });
  window.showWindow();
  return QApplication::exec();
}
