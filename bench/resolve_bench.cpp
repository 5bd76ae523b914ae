// Time to resolve a three-level nested playlist (PLS -> M3U -> ASX ->
// stream) on loopback, as the URL parser does for a station: median and
// spread of 20 resolutions. Run by hand: build/test/bench/resolve_bench
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "HttpTestServer.h"
#include "resolve/URLParser.h"

namespace {
// Either callback ends the wait in main. An error leaves result empty, so it fails the comparison
// there exactly as a wrong address would.
struct Waiter : velmora::URLParserDelegate {
  bool done = false;
  QStringList result;
  void gotURLParse(const QStringList& a, velmora::URLParser*) override {
    result = a;
    done = true;
  }
  void urlParserError(const velmora::URLParserError&, velmora::URLParser*) override { done = true; }
};
}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  velmora::test::HttpTestServer server;
  server.serve(QStringLiteral("/c.asx"),
               "<asx><entry><ref href=\"http://127.0.0.1:1/stream\"/></entry></asx>",
               "video/x-ms-asf");
  // Each playlist holds the absolute URL of the next one, so all three are served from this one
  // server, on whatever address url() reports.
  server.serve(QStringLiteral("/b.m3u"), server.url(QStringLiteral("/c.asx")).toUtf8() + "\n",
               "audio/x-mpegurl");
  server.serve(QStringLiteral("/a.pls"),
               "[playlist]\nNumberOfEntries=1\nFile1=" +
                   server.url(QStringLiteral("/b.m3u")).toUtf8() + "\n",
               "audio/x-scpls");
  std::vector<double> ms;
  // 21 passes with the first discarded leave the 20 samples the median and spread are taken from.
  // Waiter and parser are made anew each time, so no pass starts with done already set.
  for (int i = 0; i < 21; ++i) {
    Waiter waiter;
    velmora::URLParser parser(&waiter, velmora::ResolveSettings{});
    QElapsedTimer t;
    t.start();
    parser.parse(server.url(QStringLiteral("/a.pls")));
    while (!waiter.done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    if (waiter.result != QStringList{QStringLiteral("http://127.0.0.1:1/stream")}) {
      std::fprintf(stderr, "resolution failed\n");
      return 1;
    }
    if (i > 0) ms.push_back(double(t.nsecsElapsed()) / 1e6);  // the first warms up
  }
  std::sort(ms.begin(), ms.end());
  // The samples must be sorted by now: front and back are the extremes, and with 20 of them ms[10]
  // is the upper of the two middle values.
  std::printf(
      "nested PLS -> M3U -> ASX -> stream, %zu runs: median %.2f ms, min %.2f ms, max %.2f ms\n",
      ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
  return 0;
}
