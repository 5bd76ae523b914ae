// Web-only stations play in velmora-webplayer, a process of its own: how its
// ends reach the player, with stand-in programs and with the real one.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include "HttpTestServer.h"
#include "Wait.h"
#include "app/WebPlayerProcessHost.h"

using namespace velmora;
using velmora::test::waitFor;

namespace {

struct Ends {
  int closedByUser = 0;
  int failed = 0;
};

// A stand-in web player: a shell script that does `body` with $2 the address.
QString script(QTemporaryDir& dir, const char* name, const char* body) {
  const QString path = dir.filePath(QLatin1String(name));
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray("#!/bin/sh\n") + body + "\n");
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// A process of ours whose command line holds `unique` (a path or an address
// no other test uses).
bool running(const QString& unique) {
  return QProcess::execute(QStringLiteral("pgrep"), {QStringLiteral("-f"), unique}) == 0;
}

// The process `pidFile` names still exists (a reaped one does not).
bool alive(const QString& pidFile) {
  QFile f(pidFile);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const pid_t pid = f.readAll().trimmed().toInt();
  return pid > 0 && ::kill(pid, 0) == 0;
}

TEST(WebPlayerProcess, HowTheProcessEndsDecidesWhatThePlayerHears) {
  QTemporaryDir dir;
  struct Case {
    const char* what;
    const char* body;
    int closedByUser;
    int failed;
  } cases[] = {
      {"the user closed the window", "sleep 0.2; exit 0", 1, 0},
      {"the browser could not start", "exit 3", 0, 1},
      {"it crashed", "kill -SEGV $$", 0, 1},
  };
  for (const Case& c : cases) {
    WebPlayerProcessHost host(script(dir, "player", c.body));
    Ends ends;
    auto window = host.open(
        QUrl(QStringLiteral("http://127.0.0.1:1/page.html")), [&] { ++ends.closedByUser; },
        [&] { ++ends.failed; });
    ASSERT_NE(window, nullptr) << c.what;
    ASSERT_TRUE(waitFor([&] { return ends.closedByUser + ends.failed > 0; })) << c.what;
    QTest::qWait(100);
    EXPECT_EQ(ends.closedByUser, c.closedByUser) << c.what;
    EXPECT_EQ(ends.failed, c.failed) << c.what;
    window->close();  // after the end: harmless
  }
}

TEST(WebPlayerProcess, CloseAsksTheProcessToEndAndReportsNothing) {
  QTemporaryDir dir;
  // Writes what it was given, then waits for a line, as the real one does.
  const QString args = dir.filePath(QStringLiteral("args"));
  WebPlayerProcessHost host(script(
      dir, "player",
      qPrintable(
          QStringLiteral("echo \"$@\" > '%1'; read line; echo \"$line\" >> '%1'").arg(args))));
  Ends ends;
  auto window = host.open(
      QUrl(QStringLiteral("http://radio.example/-play me?x=1")), [&] { ++ends.closedByUser; },
      [&] { ++ends.failed; });
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitFor([&] { return QFile::exists(args); }));
  window->close();
  ASSERT_TRUE(waitFor([&] {
    QFile f(args);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("close");
  }));
  QFile f(args);
  f.open(QIODevice::ReadOnly);
  EXPECT_EQ(f.readLine().trimmed(), QByteArray("-- http://radio.example/-play%20me?x=1"))
      << "the address comes after --, never as an option";
  QTest::qWait(300);
  EXPECT_EQ(ends.closedByUser + ends.failed, 0);
}

TEST(WebPlayerProcess, AProcessThatIgnoresCloseIsKilled) {
  QTemporaryDir dir;
  // exec: the sleep is the process (same PID), so killing it leaves nothing behind.
  const QString pidFile = dir.filePath(QStringLiteral("pid"));
  WebPlayerProcessHost host(script(
      dir, "stubborn-player",
      qPrintable(QStringLiteral("echo $$ > '%1'; trap '' TERM; exec sleep 60").arg(pidFile))));
  auto window = host.open(QUrl(QStringLiteral("http://127.0.0.1:1/")), {}, {});
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitFor([&] { return alive(pidFile); }));
  window.reset();  // closes
  EXPECT_TRUE(waitFor([&] { return !alive(pidFile); }, 8000)) << "killed after its grace";
}

TEST(WebPlayerProcess, AMissingProgramOrAnAddressThatIsNoWebPageOpensNoWindow) {
  WebPlayerProcessHost missing(QStringLiteral("/nonexistent/velmora-webplayer"));
  EXPECT_EQ(missing.open(QUrl(QStringLiteral("http://127.0.0.1:1/")), {}, {}), nullptr);
  // Addresses from the directory that would have the browser open local
  // files or run a script: the station fails instead.
  QTemporaryDir dir;
  WebPlayerProcessHost host(script(dir, "player", "exit 0"));
  for (const char* address : {"file:///etc/passwd", "data:text/html,<script>1</script>",
                              "javascript:alert(1)", "-stylesheet=/tmp/x", "ftp://example.org/"})
    EXPECT_EQ(host.open(QUrl(QLatin1String(address)), {}, {}), nullptr) << address;
  EXPECT_EQ(host.opened(), 0);
}

TEST(WebPlayerProcess, TheRealWindowShowsThePageAndEndsWhenClosed) {
  test::HttpTestServer pages;
  pages.serve(QStringLiteral("/garden.html"), "<title>Garden</title><p>on air</p>", "text/html");
  const QString page = pages.url(QStringLiteral("/garden.html"));
  WebPlayerProcessHost host(QStringLiteral(VELMORA_WEBPLAYER_BIN));
  Ends ends;
  auto window = host.open(
      QUrl(page), [&] { ++ends.closedByUser; }, [&] { ++ends.failed; });
  ASSERT_NE(window, nullptr);
  // Its window appears on our display, named after the page's player.
  ASSERT_TRUE(waitFor(
      [] {
        return QProcess::execute(
                   QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QStringLiteral("Velmora Web Player")}) == 0;
      },
      30000));
  EXPECT_TRUE(waitFor([&] { return pages.count(QStringLiteral("/garden.html")) > 0; }, 30000))
      << "the page was asked for";
  EXPECT_EQ(ends.failed, 0);
  window->close();
  EXPECT_TRUE(waitFor([&] { return !running(page); }, 8000));
  EXPECT_EQ(ends.closedByUser + ends.failed, 0);
}

}  // namespace
