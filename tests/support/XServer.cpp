/*
 * Starts a private Xvfb and, on request, a trayer on it. Xvfb reports the display number it picked
 * through a pipe; that number becomes the display name, which the tray needs in its environment
 * and trayShown needs for its search. So the tray can only start after the number has arrived
 * whole. Each failing path leaves its reason in error_ and returns false.
 */
#include "XServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora::test {
namespace {

// True once a window of the tray host exists on the display.
bool trayShown(const QString& display) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("xdotool"),
          {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("trayer")});
  // A search that cannot start or takes over five seconds counts as no tray yet, and so does one
  // that prints no window.
  return p.waitForFinished(5000) && p.exitCode() == 0 &&
         !p.readAllStandardOutput().trimmed().isEmpty();
}

}  // namespace

bool XServer::start(bool withTray) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = QStringLiteral("pipe failed");
    return false;
  }
  ChildProcess::Options opts;
  // Must agree with the "3" given to -displayfd below.
  opts.passFdAs3 = fds[1];
  opts.stderrFile = dir_.path() + QStringLiteral("/xvfb.log");
  // -displayfd picks a free display number itself, so parallel tests never collide.
  const bool started =
      xvfb_.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")},
                  opts);
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    error_ = xvfb_.error();
    return false;
  }
  QByteArray number;
  pollfd pfd{fds[0], POLLIN, 0};
  QElapsedTimer timer;
  timer.start();
  // The number is complete only with its newline; without this check the "1" of "12" could pass
  // for the display.
  while (!number.endsWith('\n') && timer.elapsed() < 10000) {
    // Short polls let the loop look at its deadline even when nothing arrives.
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char c;
    // Reads end of file once Xvfb has exited, because this process has closed its own write end,
    // so a failed start need not wait out the ten seconds.
    if (::read(fds[0], &c, 1) != 1) break;
    number.append(c);
  }
  ::close(fds[0]);
  if (!number.endsWith('\n')) {
    QFile log(opts.stderrFile);
    log.open(QIODevice::ReadOnly);
    error_ = QStringLiteral("Xvfb did not start: %1")
                 .arg(QString::fromLocal8Bit(log.readAll().right(400)));
    xvfb_.stop();
    return false;
  }
  // "12" and a newline become ":12".
  display_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
  if (!withTray) return true;

  ChildProcess::Options trayOpts;
  trayOpts.env = {QStringLiteral("DISPLAY=") + display_};
  trayOpts.stderrFile = dir_.path() + QStringLiteral("/trayer.log");
  // A test may ask for the tray elsewhere: VELMORA_TEST_TRAY="bottom left 40"
  // (edge, alignment, distance from that end).
  const QStringList place = qEnvironmentVariable("VELMORA_TEST_TRAY", QStringLiteral("top right"))
                                .split(QLatin1Char(' '));
  // A missing word becomes an empty argument, except the margin, which falls back to 0: "top
  // right" gives edge top, align right, margin 0.
  const QStringList trayArgs = {
      QStringLiteral("--edge"),        place.value(0),
      QStringLiteral("--align"),       place.value(1),
      QStringLiteral("--widthtype"),   QStringLiteral("request"),
      QStringLiteral("--margin"),      place.value(2, QStringLiteral("0")),
      QStringLiteral("--height"),      QStringLiteral("24"),
      QStringLiteral("--SetDockType"), QStringLiteral("true")};
  // trayer now and then gives up at once on a display that has just come
  // up; a second start finds it ready.
  for (int attempt = 1;; ++attempt) {
    if (!tray_.start(QStringLiteral("trayer"), trayArgs, trayOpts)) {
      error_ = tray_.error();
      return false;
    }
    timer.restart();
    while (tray_.running() && !trayShown(display_) && timer.elapsed() < 10000) QThread::msleep(50);
    // Asked again because the wait also ends when trayer exits or the time runs out.
    if (tray_.running() && trayShown(display_)) break;
    tray_.stop();
    // The third failure is final; the earlier ones pause 200 ms and start trayer afresh.
    if (attempt == 3) {
      QFile log(trayOpts.stderrFile);
      log.open(QIODevice::ReadOnly);
      error_ = QStringLiteral("trayer did not come up on %1: %2")
                   .arg(display_, QString::fromLocal8Bit(log.readAll().right(400)));
      return false;
    }
    QThread::msleep(200);
  }
  return true;
}

}  // namespace velmora::test
