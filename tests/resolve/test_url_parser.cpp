// URLParser resolving real playlists served on loopback.
#include <QProcess>

#include <gtest/gtest.h>

#include "FaultServer.h"
#include "HttpTestServer.h"
#include "ReaderHarness.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Settings shared by these tests. The idle limit of 3000 ms bounds how long a silent server can
// hold up a resolution; a delay used in a test has to stay below it.
ResolveSettings settingsFor(const QString& directoryHost = {}) {
  ResolveSettings s;
  s.directoryHost = directoryHost;
  s.limits.idleTimeoutMs = 3000;
  return s;
}

// Keeps the parser together with the outcome it reports to. The parser holds a pointer to the
// outcome, so the order of the members matters: the parser is declared later and is therefore
// destroyed first.
struct Resolution {
  ParseOutcome outcome;
  std::unique_ptr<URLParser> parser;
  bool reportedDuringParse = false;
};

// Parses one address and waits for the report, checking that exactly one comes. The result lives
// on the heap so that the outcome keeps its address when it is returned, since the parser still
// points at it.
std::unique_ptr<Resolution> resolve(const QString& address,
                                    ResolveSettings settings = settingsFor(), bool web = false) {
  auto r = std::make_unique<Resolution>();
  r->parser = std::make_unique<URLParser>(&r->outcome, settings);
  r->parser->setWebStreamMode(web);
  r->parser->parse(address);
  // Read before any event is processed, so it is true only when parse() itself made the report.
  // Addresses that need a download cannot be reported this early.
  r->reportedDuringParse = r->outcome.reports > 0;
  EXPECT_TRUE(spinUntil([&] { return r->outcome.reports > 0; }))
      << "no report for " << qPrintable(address);
  // The condition is never true, so this simply runs events for 50 ms and gives a second, unwanted
  // report time to show up.
  spinUntil([] { return false; }, 50);
  EXPECT_EQ(r->outcome.reports, 1) << "exactly one report for " << qPrintable(address);
  return r;
}

// An outcome without addresses becomes a list holding one marker, so a comparison fails with
// readable output and needs no check of the optional first.
QStringList addressesOf(const Resolution& r) {
  return r.outcome.addresses.value_or(QStringList{QStringLiteral("<error>")});
}

}  // namespace

// Nothing needs to listen on port 1, because the address is never contacted. The trailing line end
// is part of the input and must be gone from the reported address.
TEST(URLParser, PlainAddressIsReportedAtOnceWithoutADownload) {
  HttpTestServer server;
  const auto r = resolve(QStringLiteral("http://127.0.0.1:1/live\r\n"));
  EXPECT_TRUE(r->reportedDuringParse);
  EXPECT_EQ(addressesOf(*r), QStringList{QStringLiteral("http://127.0.0.1:1/live")});
  EXPECT_EQ(r->parser->downloadsStarted(), 0);
}

TEST(URLParser, ResolvesEachPlaylistKind) {
  HttpTestServer server;
  server.serve(QStringLiteral("/s.pls"),
               "[playlist]\nNumberOfEntries=2\nFile1=http://a/1\nFile2=http://a/2\n");
  server.serve(QStringLiteral("/s.m3u"), "#EXTM3U\r\n#EXTINF:-1,x\r\nhttp://m/1\r\n");
  server.serve(QStringLiteral("/s.asx"),
               "<asx version=\"3.0\"><entry><ref href=\"http://x/1\"/></entry></asx>");
  server.serve(QStringLiteral("/s.wax"), "<ASX><Entry><Ref href=\"http://w/1\"/></Entry></ASX>");
  server.serve(QStringLiteral("/ref.wax"), "[Reference]\r\nRef1=http://r/1\r\nRef2=http://r/2\r\n");
  server.serve(QStringLiteral("/dup.m3u"), "http://d/1\r\nhttp://d/1\r\nhttp://d/2\r\n");
  // The bytes above 0x7f stand in the title only and do not form valid UTF-8, yet the entry after
  // them must still be found. The literal is split after \xe7 because the following "a" is a hex
  // digit and would be taken into the escape.
  server.serve(QStringLiteral("/latin.pls"),
               "[playlist]\nNumberOfEntries=1\nTitle1=Caf\xe9 Fran\xe7"
               "ais \x96 "
               "\x93live\x94\nFile1=http://l/1\n");
  // Both .wax rows share an extension but hold different formats, XML in one and a [Reference]
  // section in the other, so the extension alone cannot choose how to read them.
  const struct {
    const char* name;
    QString path;
    QStringList expected;
  } cases[] = {
      {"pls",
       QStringLiteral("/s.pls"),
       {QStringLiteral("http://a/1"), QStringLiteral("http://a/2")}},
      {"m3u", QStringLiteral("/s.m3u"), {QStringLiteral("http://m/1")}},
      {"asx", QStringLiteral("/s.asx"), {QStringLiteral("http://x/1")}},
      {"wax decided by content", QStringLiteral("/s.wax"), {QStringLiteral("http://w/1")}},
      {"reference file",
       QStringLiteral("/ref.wax"),
       {QStringLiteral("http://r/1"), QStringLiteral("http://r/2")}},
      {"duplicates once, line ends trimmed",
       QStringLiteral("/dup.m3u"),
       {QStringLiteral("http://d/1"), QStringLiteral("http://d/2")}},
      {"pls in Windows-1252", QStringLiteral("/latin.pls"), {QStringLiteral("http://l/1")}},
  };
  for (const auto& c : cases) {
    const auto r = resolve(server.url(c.path));
    EXPECT_FALSE(r->reportedDuringParse) << c.name;
    EXPECT_EQ(addressesOf(*r), c.expected) << c.name;
  }
}

TEST(URLParser, NestedPlaylistsAreReportedOnceAtTheEnd) {
  HttpTestServer server;
  server.serve(QStringLiteral("/inner.asx"),
               "<asx><entry><ref href=\"http://final/stream\"/></entry></asx>");
  server.serve(QStringLiteral("/middle.m3u"),
               server.url(QStringLiteral("/inner.asx")).toUtf8() + "\n");
  server.serve(QStringLiteral("/outer.pls"),
               "NumberOfEntries=2\nFile1=" + server.url(QStringLiteral("/middle.m3u")).toUtf8() +
                   "\nFile2=http://direct/1\n");
  const auto r = resolve(server.url(QStringLiteral("/outer.pls")));
  EXPECT_EQ(addressesOf(*r), (QStringList{QStringLiteral("http://direct/1"),
                                          QStringLiteral("http://final/stream")}));
  EXPECT_EQ(r->parser->downloadsStarted(), 3);
}

// One list names a good playlist and one whose connection is reset. Both finishing orders are
// tried, since a parser that reported whichever download ended last would pass just one of them.
TEST(URLParser, ADeadMirrorNeverHidesALiveOneWhicheverEndsLast) {
  for (const bool deadEndsLast : {true, false}) {
    HttpTestServer server;
    FaultServer::Options o;
    // The 2000 ms stay below the 3000 ms idle limit from settingsFor(), so the reset and not the
    // idle limit is what ends the download.
    o.delayBeforeAfterMs = deadEndsLast ? 2000 : 0;  // well after the good one
    o.body = "NumberOfEntries=1\nFile1=http://never/1\n";
    o.prefixBytes = 5;
    o.declareLength = true;
    o.after = FaultServer::After::Reset;
    FaultServer failing(o);
    server.serve(QStringLiteral("/good.m3u"), "http://good/1\n");
    server.serve(QStringLiteral("/both.m3u"),
                 server.url(QStringLiteral("/good.m3u")).toUtf8() + "\n" +
                     failing.url(QStringLiteral("/bad.pls")).toUtf8() + "\n");
    const auto r = resolve(server.url(QStringLiteral("/both.m3u")));
    EXPECT_EQ(addressesOf(*r), QStringList{QStringLiteral("http://good/1")})
        << (deadEndsLast ? "dead mirror last" : "dead mirror first");
  }
  // With nothing found, the failure is a connection error.
  FaultServer::Options o;
  o.body = "http://never/1\n";
  o.prefixBytes = 5;
  o.declareLength = true;
  o.after = FaultServer::After::Reset;
  FaultServer failing(o);
  const auto r = resolve(failing.url(QStringLiteral("/only.m3u")));
  // An assertion, not an expectation, because the lines below dereference the optional.
  ASSERT_TRUE(r->outcome.error.has_value());
  EXPECT_EQ(r->outcome.error->code, URLParserError::kConnectionError);
  EXPECT_EQ(r->outcome.error->domain, QStringLiteral("ConnectionFailed"));
}

TEST(URLParser, ErrorsForNothingUsable) {
  HttpTestServer server;
  server.serve(QStringLiteral("/empty.pls"), "[playlist]\n");
  // The first line is a usable address, but the 10000 characters after it make the whole list a
  // parse error; the address already read is not reported. The body is 10014 bytes in all.
  server.serve(QStringLiteral("/long.m3u"), "http://long/1\n" + QByteArray(10000, '#'));
  for (const QString& path : {QStringLiteral("/empty.pls"), QStringLiteral("/long.m3u")}) {
    const auto r = resolve(server.url(path));
    ASSERT_TRUE(r->outcome.error.has_value()) << qPrintable(path);
    EXPECT_EQ(r->outcome.error->code, URLParserError::kParseError);
    EXPECT_EQ(r->outcome.error->domain, QStringLiteral("URL Parser Error"));
    EXPECT_EQ(r->outcome.error->description, QStringLiteral("ErrorParsing"));
  }
  // A download that could not even be created ends the resolution too.
  const auto unsent = resolve(QStringLiteral("ftp://127.0.0.1/list.pls"));
  // The failure counts as a connection error, unlike the lists above, which were fetched but gave
  // nothing usable.
  ASSERT_TRUE(unsent->outcome.error.has_value());
  EXPECT_EQ(unsent->outcome.error->code, URLParserError::kConnectionError);
}

// A list that leads only back to itself has no stream at its end, so the resolution has to stop by
// itself and report that nothing usable was found.
TEST(URLParser, PlaylistsThatListThemselvesEndWithAParseError) {
  HttpTestServer server;
  server.serve(QStringLiteral("/loop.m3u"),
               server.url(QStringLiteral("/loop.m3u")).toUtf8() + "\n");
  // Each list names two others: the number of downloads would double per level.
  server.serve(QStringLiteral("/fan.m3u"),
               (server.url(QStringLiteral("/fan.m3u")) + QStringLiteral("?a\n") +
                server.url(QStringLiteral("/fan.m3u")) + QStringLiteral("?b\n"))
                   .toUtf8());
  for (const QString& path : {QStringLiteral("/loop.m3u"), QStringLiteral("/fan.m3u")}) {
    const auto r = resolve(server.url(path));
    ASSERT_TRUE(r->outcome.error.has_value()) << qPrintable(path);
    EXPECT_EQ(r->outcome.error->code, URLParserError::kParseError);
    // Unchecked doubling gives 1 + 2 + 4 + 8 + 16 = 31 downloads after five levels and 63 after
    // six, so a runaway resolution soon breaks this bound.
    EXPECT_LE(r->parser->downloadsStarted(), 32);
  }
}

TEST(URLParser, AddressesThatAreStreamsThemselves) {
  HttpTestServer server;
  // The address expected back is the one asked for, /live.pls, and not /audio, where the redirect
  // leads.
  server.redirect(QStringLiteral("/live.pls"), QStringLiteral("/audio"));
  // The segment names are entries of an M3U file too, but they must not be reported as stations:
  // the address of the playlist is the stream.
  server.serve(QStringLiteral("/hls/index.m3u8"),
               "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\nseg7.ts\nseg8.ts\n",
               "application/vnd.apple.mpegurl");
  server.serve(QStringLiteral("/tune.php"),
               "[playlist]\nNumberOfEntries=1\nFile1=http://radio/1\n");
  // The first two rows and the last expect the input address back, as the answer proved to be a
  // stream. Only /tune.php is replaced by what its body lists.
  const struct {
    const char* name;
    QString url;
    QStringList expected;
  } cases[] = {
      {"a playlist address serving live audio",
       server.url(QStringLiteral("/live.pls")),
       {server.url(QStringLiteral("/live.pls"))}},
      {"an HLS playlist is a stream",
       server.url(QStringLiteral("/hls/index.m3u8")),
       {server.url(QStringLiteral("/hls/index.m3u8"))}},
      {"a page address waits for its download",
       server.url(QStringLiteral("/tune.php")),
       {QStringLiteral("http://radio/1")}},
      {"a page address serving live audio",
       server.url(QStringLiteral("/audio?station.php")),
       {server.url(QStringLiteral("/audio?station.php"))}},
  };
  for (const auto& c : cases) {
    const auto r = resolve(c.url);
    EXPECT_EQ(addressesOf(*r), c.expected) << c.name;
  }
}

TEST(URLParser, WebStreamModeAndTheDirectoryHost) {
  HttpTestServer server;
  // The page is named by localhost while the directory host is 127.0.0.1. Both reach this server,
  // but as host names they differ, so the page does not count as a directory address.
  const QString page = QStringLiteral("http://localhost:%1/player.html").arg(server.port());
  server.serve(QStringLiteral("/station/web"), (page + QStringLiteral("\r\n")).toUtf8());
  const ResolveSettings settings = settingsFor(QStringLiteral("127.0.0.1"));

  const auto offDirectory = resolve(page, settings, true);
  EXPECT_TRUE(offDirectory->reportedDuringParse) << "a web stream's page is reported at once";
  EXPECT_EQ(addressesOf(*offDirectory), QStringList{page});

  // A directory address is a list, read as M3U also in web-stream mode.
  const auto listed = resolve(server.url(QStringLiteral("/station/web")), settings, true);
  EXPECT_EQ(addressesOf(*listed), QStringList{page});
  // One download, for the list itself. The page it names is passed on without being fetched, as
  // web-stream mode asks.
  EXPECT_EQ(listed->parser->downloadsStarted(), 1);

  // Only the host itself makes an address the directory's: the name in a
  // path or inside a longer host name does not.
  const ResolveSettings named = settingsFor(QStringLiteral("directory.example"));
  for (const QString& other :
       {QStringLiteral("http://127.0.0.1:%1/directory.example/player.html"),
        QStringLiteral("http://127.0.0.1:%1/player.html?directory.example")}) {
    const QString address = other.arg(server.port());
    const auto r = resolve(address, named, true);
    // A directory list would have to be downloaded first, so a report made during parse() shows
    // that the address was not taken for one.
    EXPECT_TRUE(r->reportedDuringParse) << qPrintable(address) << " was read as a directory list";
    EXPECT_EQ(r->parser->downloadsStarted(), 0) << qPrintable(address);
  }
}

// Both names lead to the same loopback server, so the playlist would resolve even without the
// switch of host. What proves the switch is the host the server saw in the request.
TEST(URLParser, TheBroadcasterDomainIsFetchedFromItsWebHost) {
  HttpTestServer server;
  server.serve(QStringLiteral("/b.pls"), "NumberOfEntries=1\nFile1=http://b/1\n");
  ResolveSettings settings = settingsFor();
  settings.broadcasterDomain = QStringLiteral("localhost");
  settings.broadcasterWebHost = QStringLiteral("127.0.0.1");
  const auto r = resolve(QStringLiteral("http://localhost:%1/b.pls").arg(server.port()), settings);
  EXPECT_EQ(addressesOf(*r), QStringList{QStringLiteral("http://b/1")});
  // Guards the call to back() below, which is undefined on an empty container.
  ASSERT_FALSE(server.requests().empty());
  // Compares just the beginning, which leaves room for a port after the host.
  EXPECT_TRUE(server.requests().back().host.startsWith(QLatin1String("127.0.0.1")));
}

// The inner scope destroys the parser while its download is pending. The outcome is declared
// outside it, so a late report would still land in a living object and be counted during the 300
// ms that follow.
TEST(URLParser, DroppingTheParserCancelsItsDownloads) {
  HttpTestServer server;
  ParseOutcome outcome;
  {
    URLParser parser(&outcome, settingsFor());
    // The query ends in .pls so that the address is downloaded as a playlist while the path stays
    // /stall. A plain stream address would be reported inside parse() and there would be nothing
    // to cancel.
    parser.parse(server.url(QStringLiteral("/stall?list.pls")));
  }
  spinUntil([] { return false; }, 300);
  EXPECT_EQ(outcome.reports, 0);
}

// Runs the built command-line tool as its own process and checks what a script would see: exit
// code 0 with one address per line, or 1 with the error's domain and code, followed by the
// description in parentheses where the row shows one.
TEST(VelmoraResolveTool, PrintsAddressesOrTheError) {
  HttpTestServer server;
  server.serve(QStringLiteral("/tool.pls"),
               "NumberOfEntries=2\nFile1=http://t/1\nFile2=http://t/2\n");
  const struct {
    QStringList args;
    int exitCode;
    QString out;
  } cases[] = {
      {{server.url(QStringLiteral("/tool.pls"))}, 0, QStringLiteral("http://t/1\nhttp://t/2\n")},
      {{QStringLiteral("http://127.0.0.1:1/direct")},
       0,
       QStringLiteral("http://127.0.0.1:1/direct\n")},
      {{QStringLiteral("http://127.0.0.1:1/gone.pls")}, 1, QStringLiteral("ConnectionFailed 2\n")},
      {{server.url(QStringLiteral("/nothing.m3u"))},
       1,
       QStringLiteral("URL Parser Error 1 (ErrorParsing)\n")},
      {{QStringLiteral("--web"), QStringLiteral("http://127.0.0.1:1/page.html")},
       0,
       QStringLiteral("http://127.0.0.1:1/page.html\n")},
  };
  for (const auto& c : cases) {
    QProcess tool;
    tool.start(QStringLiteral(VELMORA_RESOLVE_BIN), c.args);
    // Blocks this thread without running its event loop, so the test server has to answer the tool
    // without help from here. Stopping on failure matters because the exit code means nothing
    // until the process has ended.
    ASSERT_TRUE(tool.waitForFinished(30000)) << qPrintable(c.args.join(QLatin1Char(' ')));
    EXPECT_EQ(tool.exitCode(), c.exitCode) << qPrintable(c.args.join(QLatin1Char(' ')));
    // The whole output is compared, final line end included, so stray text on standard output
    // fails the row. Errors are expected on standard output as well.
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardOutput()), c.out)
        << qPrintable(c.args.join(QLatin1Char(' ')));
  }
}
