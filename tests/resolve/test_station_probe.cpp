// Trying an address before it is kept as a station: against a real HTTP
// server on loopback (a stream, playlists, pages, errors) and a server that
// never answers.
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "FaultServer.h"
#include "HttpTestServer.h"
#include "QtPrinters.h"
#include "Wait.h"
#include "resolve/StationProbe.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Runs one probe to its end and hands back what it reported, so a test can treat the
// callback-driven start() as a plain call. The callback writes into locals by reference, which
// works because the function stays here, waiting, until the report has come.
StationProbe::Result probe(const QString& address, int timeoutMs = StationProbe::kTimeoutMs) {
  StationProbe probe{ResolveSettings{}};
  probe.setTimeoutMs(timeoutMs);
  std::optional<StationProbe::Result> result;
  int reports = 0;
  probe.start(address, [&](const StationProbe::Result& r) {
    result = r;
    ++reports;
  });
  // The wait outlasts the probe's own limit by 5000 ms, so a probe that gives up at its limit can
  // still report: with 1500 the wait is 6500 ms.
  EXPECT_TRUE(waitFor([&] { return result.has_value(); }, timeoutMs + 5000)) << "no report";
  // Keeps events running a little longer after the first report. Without this a second report
  // would arrive unseen and the count below would prove nothing.
  QTest::qWait(50);
  EXPECT_EQ(reports, 1) << "reported once";
  // A missing report has already failed the test above; the default result only lets the caller go
  // on without reading an empty optional.
  return result.value_or(StationProbe::Result{});
}

TEST(StationProbe, PlaysWhereAStreamAnswersAndSaysWhyNotElsewhere) {
  HttpTestServer server;
  const QString audio = server.url(QStringLiteral("/audio"));
  server.serve(QStringLiteral("/good.m3u"),
               (QStringLiteral("#EXTM3U\n") + audio + QStringLiteral("\n")).toUtf8(),
               "audio/x-mpegurl");
  // The list itself downloads well, but its one entry leads to /missing, which answers 404. The
  // failure thus lies one step behind the address being tried.
  server.serve(QStringLiteral("/gone.pls"),
               (QStringLiteral("[playlist]\nFile1=") + server.url(QStringLiteral("/missing")) +
                QStringLiteral("\n"))
                   .toUtf8(),
               "audio/x-scpls");
  server.serve(QStringLiteral("/page"), "<html><body>no player here</body></html>", "text/html");
  server.serve(QStringLiteral("/missing"), "not here", "text/plain", 404);
  const struct {
    const char* what;
    QString address;
    bool plays;
    const char* says;
  } cases[] = {
      {"a stream", audio, true, ""},
      {"a playlist that leads to one", server.url(QStringLiteral("/good.m3u")), true, ""},
      {"a playlist whose stream is gone", server.url(QStringLiteral("/gone.pls")), false,
       "no stream"},
      {"a page with no stream", server.url(QStringLiteral("/page")), false, "sends no audio"},
      {"an address that is not found", server.url(QStringLiteral("/missing")), false, ""},
      {"nobody listening", QStringLiteral("http://127.0.0.1:1/stream"), false,
       "did not answer: Connection refused"},
  };
  for (const auto& c : cases) {
    const StationProbe::Result r = probe(c.address);
    EXPECT_EQ(r.plays, c.plays) << c.what << ": " << qPrintable(r.message);
    if (!c.plays) {
      EXPECT_FALSE(r.message.isEmpty()) << c.what;
      EXPECT_TRUE(r.message.contains(QLatin1String(c.says)))
          << c.what << ": " << qPrintable(r.message);
    }
  }
  // A good playlist yields the stream address found inside it, not the address of the playlist.
  EXPECT_EQ(probe(server.url(QStringLiteral("/good.m3u"))).addresses, QStringList{audio});
}

// The ceiling of 6000 ms lies above the 1500 ms limit but below the 6500 ms the helper would wait,
// so a probe that ignores its limit fails here as well as in the helper.
TEST(StationProbe, AServerThatNeverAnswersIsGivenUpInTime) {
  FaultServer::Options o;
  o.mode = FaultServer::Mode::NeverAccept;
  FaultServer silent(o);
  QElapsedTimer clock;
  clock.start();
  const StationProbe::Result r = probe(silent.url(), 1500);
  EXPECT_FALSE(r.plays);
  EXPECT_FALSE(r.message.isEmpty());
  EXPECT_LT(clock.elapsed(), 6000);
}

}  // namespace
