// What the sanitizer builds must see, shown on purpose: a leak LeakSanitizer
// must report, a race ThreadSanitizer must report, and correctly locked work
// after a child process that it must not report. A run whose sanitizer is
// stopped (LeakSanitizer under ptrace or in some sandboxes) then fails
// instead of passing with nothing checked (check_canary.sh reads the output).
//   canary leak          one object lost by our own code
//   canary leak-gl       the same in a GUI process that has loaded the GL
//                        driver through Qt, on a private display
//   canary race          two threads write one int without a lock
//   canary locked-after-child
//                        a QProcess child first, then two threads count
//                        under one mutex
#include <QCoreApplication>
#include <QProcess>

#ifdef VELMORA_CANARY_GUI
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include "XServer.h"
#endif

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Kept out of line so the report's stack names it.
[[gnu::noinline]] void loseOneObject() {
  // volatile: the optimiser must not drop an allocation nobody reads.
  char* volatile lost = new char[77];
  std::memset(lost, 1, 77);
  lost = nullptr;
}

// On a thread of its own, so that no register or stack slot the leak check
// scans still holds the pointer.
void canaryLeak() { std::thread(loseOneObject).join(); }

// volatile: the optimiser must keep both writes, though nothing reads them.
volatile int shared = 0;

[[gnu::noinline]] void canaryRace() {
  std::thread writer([] { shared = 1; });
  shared = 2;
  writer.join();
}

int lockedAfterChild(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::mutex mutex;
  long count = 0;  // guarded by mutex
  const auto add = [&] {
    for (int i = 0; i < 20000; ++i) {
      std::lock_guard<std::mutex> lock(mutex);
      ++count;
    }
  };
  // A few rounds: one child does not always leave the sanitizer lost.
  for (int round = 0; round < 4; ++round) {
    QProcess child;
    child.start(QStringLiteral("/bin/true"), {});
    if (!child.waitForFinished(10000) || child.exitCode() != 0) {
      std::fprintf(stderr, "canary: /bin/true did not run\n");
      return 2;
    }
    std::thread other(add);
    add();
    other.join();
  }
  return count == 4 * 40000 ? 0 : 3;
}

#ifdef VELMORA_CANARY_GUI
int leakWithGl(int argc, char** argv) {
  velmora::test::XServer x;
  if (!x.start(false)) {
    std::fprintf(stderr, "canary: no display: %s\n", qPrintable(x.error()));
    return 2;
  }
  ::setenv("DISPLAY", qPrintable(x.display()), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // As the GUI tests start: one GL context shared by the application.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int status = 0;
  {
    QGuiApplication app(argc, argv);
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
      std::fprintf(stderr, "canary: no GL context on the display\n");
      status = 2;
    } else {
      std::fprintf(stderr, "canary: GL through %s\n",
                   reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER)));
      context.doneCurrent();
    }
  }
  canaryLeak();
  return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "leak") == 0) {
    canaryLeak();
    return 0;
  }
  if (std::strcmp(mode, "race") == 0) {
    canaryRace();
    return 0;
  }
  if (std::strcmp(mode, "locked-after-child") == 0) return lockedAfterChild(argc, argv);
#ifdef VELMORA_CANARY_GUI
  if (std::strcmp(mode, "leak-gl") == 0) return leakWithGl(argc, argv);
#endif
  std::fprintf(stderr, "usage: canary leak|leak-gl|race|locked-after-child\n");
  return 2;
}
