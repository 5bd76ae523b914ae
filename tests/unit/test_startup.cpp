// The velmora program itself, started as a user would start it.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "ChildProcess.h"

using velmora::test::ChildProcess;

namespace {

// A private home for the started programs. It has to outlive them, since their settings, sockets,
// output and sanitizer reports all lie in its temporary folder.
class Home {
 public:
  Home() {
    for (const char* d : {"config", "data", "runtime", "asan"}) QDir().mkpath(path(d));
    // Qt ignores a runtime folder that others may enter.
    QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString path(const char* sub) const { return dir_.filePath(QLatin1String(sub)); }
  QString prefsFile() const { return path("config") + QStringLiteral("/velmora/velmora.conf"); }
  // An empty argument selects this home's own runtime folder. Passing another one keeps the same
  // settings but separates the socket, which makes the program look like another user's.
  QStringList env(const QString& runtime = {}) const {
    return {QStringLiteral("HOME=") + dir_.path(),
            QStringLiteral("XDG_CONFIG_HOME=") + path("config"),
            QStringLiteral("XDG_DATA_HOME=") + path("data"),
            QStringLiteral("XDG_RUNTIME_DIR=") + (runtime.isEmpty() ? path("runtime") : runtime),
            QStringLiteral("QT_QPA_PLATFORM=offscreen"),
            // Qt would now write plenty to standard error, were it not discarded.
            QStringLiteral("QT_LOGGING_RULES=*.debug=true"),
            QStringLiteral("ASAN_OPTIONS=detect_leaks=0:log_path=") + path("asan") +
                QStringLiteral("/report")};
  }
  // A true result means only that the process was started. Tests that need it to have got further
  // poll for the preferences file or the socket.
  bool start(ChildProcess& p, const QString& runtime = {}) {
    ChildProcess::Options o;
    o.env = env(runtime);
    o.stderrFile = path("stderr.txt");
    o.stdoutFile = path("stdout.txt");
    return p.start(QStringLiteral(VELMORA_BIN), {}, o);
  }
  QByteArray stderrText() const {
    QFile f(path("stderr.txt"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // AddressSanitizer writes to files that begin with the log_path given in env(), so a file in
  // this folder means an error was found. An empty list is the good result.
  QStringList sanitizerReports() const { return QDir(path("asan")).entryList(QDir::Files); }

 private:
  QTemporaryDir dir_;
};

// The condition is tested before the clock, so it runs at least once even with a timeout of 0.
// After that it is tried about every 20 ms.
bool eventually(const std::function<bool()>& cond, int timeoutMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    QThread::msleep(20);
  }
  return true;
}

}  // namespace

TEST(Startup, FirstLaunchWritesDefaultsAndSaysNothingOnStandardError) {
  Home home;
  ChildProcess velmora;
  ASSERT_TRUE(home.start(velmora)) << qPrintable(velmora.error());
  // Each try builds a new QSettings so that it sees what the other process has written since. The
  // switches below are read only once, so they must be in the file by the time the count is.
  ASSERT_TRUE(eventually([&] {
    return QSettings(home.prefsFile(), QSettings::IniFormat)
               .value(QStringLiteral("topBarDefaultsSet"))
               .toInt() == 1;
  })) << "no first-launch defaults in "
      << qPrintable(home.prefsFile());
  const QSettings prefs(home.prefsFile(), QSettings::IniFormat);
  EXPECT_TRUE(prefs.value(QStringLiteral("showMenuBar")).toBool());
  EXPECT_TRUE(prefs.value(QStringLiteral("changeMenuBarIcon")).toBool());
  EXPECT_TRUE(velmora.running()) << "velmora must keep running after its launch";
  // The program is ended before its error output is read, so messages from its shutdown are
  // covered too.
  velmora.stop(SIGTERM);
  EXPECT_TRUE(home.stderrText().isEmpty()) << home.stderrText().left(300).constData();
  EXPECT_TRUE(home.sanitizerReports().isEmpty());
}

TEST(Startup, ASecondLaunchHandsOverAndExits) {
  Home home;
  ChildProcess first;
  ASSERT_TRUE(home.start(first));
  // The socket file is the sign that the first launch has claimed its place. Starting the second
  // one earlier would leave open which of them wins.
  ASSERT_TRUE(eventually(
      [&] { return QFile::exists(home.path("runtime") + QStringLiteral("/velmora.sock")); }));

  ChildProcess second;
  ASSERT_TRUE(home.start(second));
  const auto status = second.wait(20000);
  ASSERT_TRUE(status.has_value()) << "the second launch kept running";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(first.running());

  // Another user (another runtime folder) runs a Velmora of their own.
  QTemporaryDir otherRuntime;
  ChildProcess stranger;
  ASSERT_TRUE(home.start(stranger, otherRuntime.path()));
  // Long enough for a launch that hands over to have exited, so still running means that it stands
  // on its own.
  QThread::msleep(1500);
  EXPECT_TRUE(stranger.running());
  stranger.stop();
  first.stop();
  EXPECT_TRUE(home.sanitizerReports().isEmpty());
}

TEST(Startup, ALaunchAfterACrashRunsInsteadOfWaitingForTheDead) {
  Home home;
  ChildProcess crashed;
  ASSERT_TRUE(home.start(crashed));
  ASSERT_TRUE(eventually(
      [&] { return QFile::exists(home.path("runtime") + QStringLiteral("/velmora.sock")); }));
  // SIGKILL cannot be caught, so the program has no chance to clean up.
  crashed.stop(SIGKILL);  // leaves its lock and socket files behind

  ChildProcess next;
  ASSERT_TRUE(home.start(next));
  // Waiting for the socket file would prove nothing here, because the crashed program's file is
  // still there.
  QThread::msleep(1500);
  ASSERT_TRUE(next.running()) << "the launch after a crash did not take over";
  // A third launch shows that the new instance also answers and does not merely run. A timeout
  // becomes -1, which cannot be mistaken for exit code 0.
  ChildProcess third;
  ASSERT_TRUE(home.start(third));
  EXPECT_EQ(third.wait(20000).value_or(-1), 0);
  next.stop();
}
