/*
 * Turns SIGINT, SIGTERM or a time limit into one call of a callback from the Qt event loop. The
 * signal handler only writes a byte to a process-wide pipe. A socket notifier on the read end
 * wakes the loop, where ordinary code may run.
 */
#include "StopRequest.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::tools {

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  // Async-signal-safe; a full pipe already holds a request.
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

StopRequest::StopRequest(double afterMs, std::function<void()> stop) : stop_(std::move(stop)) {
  if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_signalPipe[0] = g_signalPipe[1] = -1;
  }
  if (g_signalPipe[0] >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
      char drain[16];
      // Bytes left in the pipe would make the notifier fire again; the read end is non-blocking,
      // so this ends once it is empty.
      while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
      }
      fire();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
  }
  if (afterMs > 0) QTimer::singleShot(int(afterMs), Qt::PreciseTimer, this, [this] { fire(); });
}

StopRequest::~StopRequest() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

void StopRequest::fire() {
  // A signal and the time limit can both arrive; only the first calls stop_.
  if (fired_) return;
  fired_ = true;
  stop_();
}

void quitSoon() {
  // Queued, so a quit asked for before exec() still ends the loop it starts.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

}  // namespace velmora::tools
