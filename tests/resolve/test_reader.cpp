// AsyncURLReader against a real HTTP server on loopback.
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "FaultServer.h"
#include "HttpTestServer.h"
#include "ReaderHarness.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Does one whole read: setup adjusts the reader before send(), the event loop runs until an ending
// is recorded, and the record is returned for the test to judge.
ReaderOutcome fetch(const QString& url, std::function<void(AsyncURLReader&)> setup = {},
                    ReaderLimits limits = {}) {
  // Declared before the reader that points at it, so the reader is destroyed first.
  ReaderOutcome outcome;
  AsyncURLReader reader(url, 0, &outcome, limits);
  if (setup) setup(reader);
  EXPECT_TRUE(reader.send()) << qPrintable(url);
  EXPECT_TRUE(spinUntil([&] { return outcome.endings > 0; }))
      << "no outcome for " << qPrintable(url);
  // The condition is never true, so this waits out the 50 ms and its false result is ignored; a
  // second ending in that time fails the next check.
  spinUntil([] { return false; }, 50);  // nothing more may follow
  EXPECT_EQ(outcome.endings, 1) << qPrintable(url);
  return outcome;
}

}  // namespace

TEST(AsyncURLReader, DeliversTheDocumentBodies) {
  HttpTestServer server;
  // A playlist-like body under status 404, to show that the reader passes it on rather than
  // turning the status into a failure.
  server.serve(QStringLiteral("/missing.pls"), "File1=http://from-404\n", "text/html", 404);
  const struct {
    const char* name;
    QString path;
    QByteArray body;
  } cases[] = {
      {"redirect chain: only the final body", QStringLiteral("/redirect/3"), "final"},
      {"gzip body decoded", QStringLiteral("/gzip"), "compressed playlist http://z/1"},
      {"deflate body decoded", QStringLiteral("/deflate"), "compressed playlist http://z/1"},
      {"an HTTP error's body is delivered like any other", QStringLiteral("/missing.pls"),
       "File1=http://from-404\n"},
  };
  for (const auto& c : cases) {
    const ReaderOutcome o = fetch(server.url(c.path));
    EXPECT_EQ(o.kind, ReaderOutcome::Data) << c.name << ": " << qPrintable(o.error);
    EXPECT_EQ(o.body, c.body) << c.name;
    EXPECT_GE(o.progress, 1) << c.name;
  }
}

// The byte E9 before a space is not valid UTF-8, so that row falls to Windows-1252 and gives é.
// Bytes 93, 94 and 80 tell Windows-1252 from Latin-1, where they are control codes instead of
// quotes and the euro.
TEST(AsyncURLReader, DecodesUtf8ElseWindows1252) {
  const struct {
    const char* name;
    QByteArray bytes;
    std::optional<QString> text;
  } cases[] = {
      {"UTF-8", "caf\xc3\xa9 http://x", QString::fromUtf8("caf\xc3\xa9 http://x")},
      {"UTF-8 with a BOM", "\xef\xbb\xbfhttp://bom", QStringLiteral("http://bom")},
      {"7-bit ASCII unchanged", "http://plain\r\n", QStringLiteral("http://plain\r\n")},
      {"Latin-1", "caf\xe9 http://x", QString::fromUtf8("caf\xc3\xa9 http://x")},
      {"Windows-1252 quotes and euro", "\x93Hits\x94 \x80",
       QString::fromUtf8("\xe2\x80\x9cHits\xe2\x80\x9d \xe2\x82\xac")},
      {"empty", "", QString()},
  };
  HttpTestServer server;
  for (const auto& c : cases) {
    EXPECT_EQ(AsyncURLReader::decodeText(c.bytes), c.text) << c.name;
    // The row's index, from pointer arithmetic on the reference into cases, gives each text a path
    // of its own.
    const QString path = QStringLiteral("/text/%1").arg(&c - cases);
    server.serve(path, c.bytes);
    EXPECT_EQ(fetch(server.url(path)).text, c.text) << c.name << " over HTTP";
  }
}

TEST(AsyncURLReader, AnswersOneChallengeThenGivesUp) {
  HttpTestServer server;
  // No credentials set (as the URL parser does): refused, then failure.
  const ReaderOutcome anonymous = fetch(server.url(QStringLiteral("/auth")));
  EXPECT_EQ(anonymous.kind, ReaderOutcome::Failure);
  EXPECT_EQ(anonymous.badCredentials, 1);

  // Counted after the anonymous read, so the 2 below covers this read alone: one request that is
  // refused and one that answers the challenge.
  const int before = server.count(QStringLiteral("/auth"));
  const ReaderOutcome named = fetch(server.url(QStringLiteral("/auth")), [](AsyncURLReader& r) {
    r.setUsername(QStringLiteral("listener"));
    r.setPassword(QStringLiteral("wrong"));
  });
  EXPECT_EQ(named.kind, ReaderOutcome::Failure);
  EXPECT_EQ(named.badCredentials, 1);
  EXPECT_EQ(server.count(QStringLiteral("/auth")) - before, 2)
      << "the first challenge is answered, once";
  const auto seen = server.requests();
  EXPECT_TRUE(seen.back().headers.value("authorization").startsWith("Basic "));
}

TEST(AsyncURLReader, StalledOrDroppedTransfersFail) {
  HttpTestServer server;
  ReaderLimits quick;
  quick.idleTimeoutMs = 500;
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(fetch(server.url(QStringLiteral("/stall")), {}, quick).kind, ReaderOutcome::Failure);
  // Ten times the shortened idle limit of 500 ms, and well below the 20 seconds spinUntil would
  // wait.
  EXPECT_LT(t.elapsed(), 5000);

  FaultServer::Options o;
  o.contentType = "audio/x-scpls";
  o.body = "[playlist]\nNumberOfEntries=1\nFile1=http://half";
  // The body has 46 bytes, so a cut after 20 falls inside the NumberOfEntries line. With the full
  // length declared, the reader can tell this from a document that simply ended.
  o.prefixBytes = 20;
  o.after = FaultServer::After::Reset;
  o.delayBeforeAfterMs = 100;
  o.declareLength = true;
  FaultServer dropping(o);
  const ReaderOutcome dropped = fetch(dropping.url(QStringLiteral("/list.pls")));
  EXPECT_EQ(dropped.kind, ReaderOutcome::Failure);
  EXPECT_TRUE(dropped.body.isEmpty()) << "the received data is dropped";
}

TEST(AsyncURLReader, LiveAudioIsRecognisedAndNeverDownloaded) {
  HttpTestServer server;
  QElapsedTimer t;
  t.start();
  // The read has to end once the stream is known to be audio; waiting for the end of live audio
  // would never finish.
  const ReaderOutcome o = fetch(server.url(QStringLiteral("/audio")));
  EXPECT_EQ(o.kind, ReaderOutcome::Audio);
  EXPECT_LT(t.elapsed(), 5000);
  for (const char* type :
       {"audio/mpeg", "audio/aacp", "application/ogg", "audio/ogg; codecs=opus", "AUDIO/FLAC"})
    EXPECT_TRUE(AsyncURLReader::isAudioContentType(type)) << type;
  // Playlists also travel under audio/ and video/ types, so the prefix alone cannot decide; taken
  // for audio, such a list would never be read.
  for (const char* type :
       {"audio/x-mpegurl", "audio/mpegurl", "application/vnd.apple.mpegurl", "audio/x-scpls",
        "video/x-ms-asf", "video/x-ms-wax", "video/x-ms-wvx", "text/html"})
    EXPECT_FALSE(AsyncURLReader::isAudioContentType(type)) << type;
}

TEST(AsyncURLReader, StopsReadingAnEndlessDocument) {
  HttpTestServer server;
  // 300 KiB are served and 64 KiB, that is 65536 bytes, are delivered: reaching the cap ends the
  // read as Data, not as a failure.
  server.serve(QStringLiteral("/huge.m3u"), QByteArray(300 * 1024, 'x'), "text/plain");
  const ReaderOutcome o = fetch(server.url(QStringLiteral("/huge.m3u")));
  EXPECT_EQ(o.kind, ReaderOutcome::Data);
  EXPECT_EQ(o.body.size(), 64 * 1024);
}

TEST(AsyncURLReader, PostsFormsWithTheirHeaders) {
  HttpTestServer server;
  server.serve(QStringLiteral("/form"), "ok");
  const ReaderOutcome o = fetch(server.url(QStringLiteral("/form")), [](AsyncURLReader& r) {
    r.setPostDataByString(QStringLiteral("a=1&b=\u00e9"));
  });
  EXPECT_EQ(o.body, "ok");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.value("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].headers.value("x-twitter-client"), "Velmora");
  // The é goes out as its two UTF-8 bytes, not percent-encoded.
  EXPECT_EQ(seen[0].body, QStringLiteral("a=1&b=\u00e9").toUtf8());
}

TEST(AsyncURLReader, ApiKeyGoesOnlyToTheDirectoryHostItself) {
  HttpTestServer server;
  server.serve(QStringLiteral("/list"), "ok");
  server.redirect(QStringLiteral("/away"),
                  QStringLiteral("http://localhost:%1/list").arg(server.port()));
  const int port = server.port();
  const struct {
    const char* name;
    QString url;
    bool keyed;  // whether the request that reaches /list carries the key
  } cases[] = {
      {"the directory host", QStringLiteral("http://127.0.0.1:%1/list").arg(port), true},
      {"host name only in the path", QStringLiteral("http://localhost:%1/list?127.0.0.1").arg(port),
       false},
      {"host name only in the query",
       QStringLiteral("http://localhost:%1/list?h=127.0.0.1").arg(port), false},
      {"host name only in the user-info",
       QStringLiteral("http://127.0.0.1@localhost:%1/list").arg(port), false},
      {"after a redirect to another host", QStringLiteral("http://127.0.0.1:%1/away").arg(port),
       false},
  };
  for (const auto& c : cases) {
    const size_t before = server.requests().size();
    fetch(c.url, [](AsyncURLReader& r) {
      r.setDirectoryKey(QStringLiteral("127.0.0.1"), QStringLiteral("K3y"));
    });
    const auto seen = server.requests();
    ASSERT_GT(seen.size(), before) << c.name;
    const auto& last = seen.back();
    // The redirect row makes two requests, /away and then /list; only the last one is judged, the
    // one that reached the other host.
    EXPECT_EQ(last.path, QStringLiteral("/list")) << c.name;
    EXPECT_EQ(last.headers.contains("api-key"), c.keyed) << c.name;
    if (c.keyed) {
      EXPECT_EQ(last.headers.value("api-key"), "K3y");
    }
  }
}

TEST(AsyncURLReader, SendRefusesWhatItCannotFetch) {
  ReaderOutcome o;
  for (const char* bad : {"", "not a url", "ftp://127.0.0.1/x.pls", "file:///etc/passwd"}) {
    AsyncURLReader reader(QString::fromLatin1(bad), 0, &o);
    EXPECT_FALSE(reader.send()) << bad;
  }
  // Gives a queued delegate call 100 ms to arrive before endings is checked.
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(o.endings, 0) << "no delegate call follows a refused send";
}
