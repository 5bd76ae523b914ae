// The directory client against real servers on loopback.
#include <QCryptographicHash>
#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "HttpTestServer.h"
#include "ReaderHarness.h"
#include "directory/VelmoraAPIClient.h"
#include "platform/Preferences.h"
#include "services/UserData.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Drives the directory client over real sockets, one test per rule: how requests are encoded,
// which answers count as success, and how failures surface. The last test instead checks the
// identifiers kept in the preferences. A client test registers the server's answers, builds a
// client on the server's address, then passes each request through wait, which turns the two
// callbacks into one returned Answer. After that it checks the Answer or the server's recorded
// requests, which can be indexed in sending order because one wait ends before the next request
// begins.
struct Answer {
  bool done = false;
  // Set only by the success callback, so an empty optional means failure or no answer at all,
  // while a JSON null that arrived as a success would still count as a value.
  std::optional<QJsonValue> json;
  QString error;
};

// Both callbacks set done, so a failure ends the wait as promptly as a success. If neither comes
// in time, the expectation records a test failure and the Answer is returned with json empty.
Answer wait(std::function<void(VelmoraAPIClient::Success, VelmoraAPIClient::Failure)> call) {
  Answer a;
  call(
      [&](const QJsonValue& v) {
        a.json = v;
        a.done = true;
      },
      [&](const QString& e) {
        a.error = e;
        a.done = true;
      });
  EXPECT_TRUE(spinUntil([&] { return a.done; }));
  return a;
}

}  // namespace

TEST(VelmoraAPIClient, SendsEveryRequestKeyedAndEncoded) {
  HttpTestServer server;
  server.json(QStringLiteral(R"(/search/.*)"), R"({"description":"ok"})");
  server.json(QStringLiteral("/user/favorites"), R"({"description":"ok"})");
  server.json(QStringLiteral("/user/contact"), R"({"description":"ok"})");
  VelmoraAPIClient client(QUrl(server.url(QStringLiteral("/"))), QStringLiteral("Key123"));

  // The path is handed over already percent-encoded and must not be encoded twice: %2520 on the
  // wire would decode to "jazz%20radio" below instead of "jazz radio". Query values are the
  // opposite, given raw and encoded by the client, so "&" becomes %26, "=" becomes %3D and the
  // accented letter its two UTF-8 bytes.
  wait([&](auto ok, auto fail) {
    client.get(QStringLiteral("search/jazz%20radio"),
               {{QStringLiteral("q"), QStringLiteral("a&b=c d\u00e9")}}, ok, fail);
  });
  wait([&](auto ok, auto fail) {
    // This path starts with a slash and the one above does not; both must land under the server's
    // root. The plus sign has to travel as %2B because a bare "+" in a query is commonly read as a
    // space.
    client.deleteResource(QStringLiteral("/user/favorites"),
                          {{QStringLiteral("token"), QStringLiteral("t+1")}}, ok, fail);
  });
  // Quotes, a line break and characters outside ASCII could each damage a multipart body, so the
  // field must come back byte for byte as UTF-8.
  const QString tricky = QStringLiteral("He said \"hi\"\nthen left \u2014 caf\u00e9");
  wait([&](auto ok, auto fail) {
    client.postMultipart(
        QStringLiteral("user/contact"),
        {{QStringLiteral("message"), tricky}, {QStringLiteral("email"), QStringLiteral("a@b.cd")}},
        ok, fail);
  });

  const auto seen = server.requests();
  // Fatal on purpose: with fewer requests the indexing below would run past the end.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, QStringLiteral("GET"));
  EXPECT_EQ(seen[0].path, QStringLiteral("/search/jazz radio"));
  // A space in a query may be written as %20 or as "+", so both spellings pass.
  EXPECT_TRUE(seen[0].target.endsWith(QLatin1String("?q=a%26b%3Dc%20d%C3%A9")) ||
              seen[0].target.endsWith(QLatin1String("?q=a%26b%3Dc+d%C3%A9")))
      << qPrintable(seen[0].target);
  EXPECT_EQ(seen[1].method, QStringLiteral("DELETE"));
  EXPECT_EQ(seen[1].path, QStringLiteral("/user/favorites"));
  EXPECT_TRUE(seen[1].target.contains(QLatin1String("token=t%2B1"))) << qPrintable(seen[1].target);
  EXPECT_EQ(seen[2].method, QStringLiteral("POST"));
  EXPECT_EQ(seen[2].form.value(QStringLiteral("message")), tricky.toUtf8());
  EXPECT_EQ(seen[2].form.value(QStringLiteral("email")), "a@b.cd");
  for (const auto& s : seen) {
    EXPECT_EQ(s.headers.value("api-key"), "Key123");
    EXPECT_TRUE(s.headers.value("user-agent").startsWith("velmora/"))
        << s.headers.value("user-agent").constData();
    EXPECT_TRUE(s.headers.value("user-agent").contains("(Linux "));
    EXPECT_TRUE(s.headers.value("accept-language").contains(";q=1.0"));
  }
}

TEST(VelmoraAPIClient, OnlyJsonSuccessesReachSuccess) {
  HttpTestServer server;
  server.json(QStringLiteral("/ok"), R"({"response":{"a":null}})");
  // A JavaScript content type with a charset parameter still counts as JSON. The HTML answer below
  // has the same body and must fail, so the type decides and not only whether the body parses.
  server.json(QStringLiteral("/js"), R"({"x":1})", 200, "text/javascript; charset=utf-8");
  server.json(QStringLiteral("/html"), R"({"x":1})", 200, "text/html");
  // The body is valid JSON, so only the status can make this one fail.
  server.json(QStringLiteral("/teapot"), R"({"x":1})", 418);
  server.json(QStringLiteral("/broken"), R"({"x":)", 200);
  VelmoraAPIClient client(QUrl(server.url(QStringLiteral("/"))), QStringLiteral("Key123"));
  const struct {
    const char* path;
    // The path "nowhere" has no registered answer and stands for a resource the server does not
    // know.
    bool success;
  } cases[] = {{"ok", true},      {"js", true},      {"html", false},
               {"teapot", false}, {"broken", false}, {"nowhere", false}};
  for (const auto& c : cases) {
    const Answer a =
        wait([&](auto ok, auto fail) { client.get(QString::fromLatin1(c.path), {}, ok, fail); });
    EXPECT_EQ(a.json.has_value(), c.success) << c.path << ": " << qPrintable(a.error);
  }
  const Answer a =
      wait([&](auto ok, auto fail) { client.get(QStringLiteral("ok"), {}, ok, fail); });
  // A key that is present with null has to stay distinguishable from a key that is absent, since
  // the station decoding treats values as possibly null.
  const QJsonObject response = a.json->toObject().value(QLatin1String("response")).toObject();
  EXPECT_TRUE(response.contains(QLatin1String("a")));
  EXPECT_TRUE(response.value(QLatin1String("a")).isNull()) << "JSON null";
  EXPECT_FALSE(response.contains(QLatin1String("b")));
  EXPECT_TRUE(response.value(QLatin1String("b")).isUndefined()) << "absent differs from null";

  // With no base address the client must still call the failure callback; staying silent would let
  // wait run out of time. The braces matter too, because with parentheses this line would declare
  // a function.
  VelmoraAPIClient unconfigured{QUrl(), QString()};
  EXPECT_FALSE(wait([&](auto ok, auto fail) {
                 unconfigured.get(QStringLiteral("local"), {}, ok, fail);
               }).json);
}

TEST(VelmoraAPIClient, ADirectoryUnderAPathKeepsEveryRequestBeneathIt) {
  HttpTestServer server;
  server.json(QStringLiteral("/radio/.*"), R"({"description":"ok"})");
  // Plain URL resolution would lose the prefix: "local" against "/radio" gives "/local", and
  // "/user/favorites" against either base gives "/user/favorites". The client has to join the
  // paths itself, with or without the trailing slash.
  for (const QString& base :
       {server.url(QStringLiteral("/radio")), server.url(QStringLiteral("/radio/"))}) {
    VelmoraAPIClient client{QUrl(base), QStringLiteral("Key123")};
    for (const QString& path : {QStringLiteral("/user/favorites"),
                                QStringLiteral("user/favorites/new"), QStringLiteral("local")}) {
      const Answer a = wait([&](auto ok, auto fail) { client.get(path, {}, ok, fail); });
      EXPECT_TRUE(a.json.has_value())
          << qPrintable(base + QLatin1String(" ") + path) << ": " << qPrintable(a.error);
    }
  }
  const auto seen = server.requests();
  // Two bases times three paths.
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& s : seen)
    EXPECT_TRUE(s.path.startsWith(QLatin1String("/radio/"))) << qPrintable(s.path);
}

TEST(VelmoraAPIClient, AHungOrOversizedAnswerFailsInsteadOfWaitingOrFillingMemory) {
  HttpTestServer server;
  // Grows a valid JSON array until it is just past the client's limit. The final "1]" follows the
  // trailing comma and closes the array, so the size is the only reason left to refuse it.
  QByteArray big = "[";
  while (big.size() <= VelmoraAPIClient::kMaxAnswerBytes) big += "\"padding padding\",";
  big += "1]";
  server.json(QStringLiteral("/big"), big);
  server.json(QStringLiteral("/small"), R"([1])");
  VelmoraAPIClient client(QUrl(server.url(QStringLiteral("/"))), QStringLiteral("Key123"));
  // The stalled request must end through the client's own timeout and failure callback. If the
  // client waited longer than spinUntil does, wait itself would record a failure.
  client.setTransferTimeout(1500);
  const Answer hung =
      wait([&](auto ok, auto fail) { client.get(QStringLiteral("stall"), {}, ok, fail); });
  EXPECT_FALSE(hung.json.has_value());
  EXPECT_FALSE(hung.error.isEmpty());
  const Answer oversized =
      wait([&](auto ok, auto fail) { client.get(QStringLiteral("big"), {}, ok, fail); });
  EXPECT_FALSE(oversized.json.has_value());
  // Checking the wording shows that the size limit stopped the transfer, and not the timeout set
  // above.
  EXPECT_TRUE(oversized.error.contains(QLatin1String("larger"))) << qPrintable(oversized.error);
  // The same client is used again after two aborted transfers, so neither may leave state behind
  // that blocks later requests.
  EXPECT_TRUE(
      wait([&](auto ok, auto fail) { client.get(QStringLiteral("small"), {}, ok, fail); }).json)
      << "the client still answers";
}

TEST(VelmoraAPIClient, AcceptLanguageWeightsStopAtOneHalf) {
  // Each position lowers the weight by 0.1, starting from 1.0 for the preferred language.
  EXPECT_EQ(VelmoraAPIClient::acceptLanguage({QStringLiteral("en-GB"), QStringLiteral("fr")}),
            "en-GB;q=1.0, fr;q=0.9");
  QStringList many;
  for (int i = 0; i < 9; ++i) many << QStringLiteral("l%1").arg(i);
  // Nine languages go in and six come out: the sixth has weight 0.5, and the seventh would have
  // 0.4 and is dropped.
  EXPECT_EQ(VelmoraAPIClient::acceptLanguage(many),
            "l0;q=1.0, l1;q=0.9, l2;q=0.8, l3;q=0.7, l4;q=0.6, l5;q=0.5");
}

TEST(VelmoraAPIClient, AnHttpsDirectoryWithABadCertificateFails) {
  QTemporaryDir dir;
  QProcess gen;
  // Makes a self-signed certificate, which no trusted authority vouches for. The -nodes option
  // leaves the key without a passphrase, so the server started below does not stop to ask for one.
  gen.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
             QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
             QStringLiteral("-keyout"), dir.filePath(QStringLiteral("k.pem")),
             QStringLiteral("-out"), dir.filePath(QStringLiteral("c.pem"))});
  // Also stops here when openssl cannot be started, because waitForFinished then returns false.
  ASSERT_TRUE(gen.waitForFinished(60000) && gen.exitCode() == 0)
      << gen.readAllStandardError().constData();
  HttpTestServer portSource;  // borrow a free port number
  const int port = portSource.port() + 1;
  ChildProcess tls;
  ASSERT_TRUE(tls.start(
      QStringLiteral("openssl"),
      {QStringLiteral("s_server"), QStringLiteral("-accept"),
       QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-cert"),
       dir.filePath(QStringLiteral("c.pem")), QStringLiteral("-key"),
       dir.filePath(QStringLiteral("k.pem")), QStringLiteral("-www"), QStringLiteral("-quiet")}));
  // Gives the child time to begin listening. A refused connection would also fail the request, but
  // without the certificate wording checked at the end.
  QThread::msleep(500);
  VelmoraAPIClient client(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port)),
                          QStringLiteral("Key123"));
  const Answer a =
      wait([&](auto ok, auto fail) { client.get(QStringLiteral("local"), {}, ok, fail); });
  EXPECT_FALSE(a.json.has_value());
  // The exact message depends on Qt and its TLS backend, so either word is enough.
  EXPECT_TRUE(a.error.contains(QLatin1String("SSL"), Qt::CaseInsensitive) ||
              a.error.contains(QLatin1String("certificate"), Qt::CaseInsensitive))
      << qPrintable(a.error);
}

TEST(UserData, IdentifiersAreStableAndWellFormed) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("velmora.conf"));
  QString analytics;
  QString device;
  {
    // The inner scope destroys both objects before the file is opened again, so the later reads
    // depend on what was saved and not on shared memory.
    Preferences prefs(file);
    UserData user(prefs);
    analytics = user.AnalyticsUserUUID();
    device = user.userUUID();
    EXPECT_EQ(user.AnalyticsUserUUID(), analytics);
  }
  EXPECT_TRUE(QRegularExpression(
                  QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                  .match(analytics)
                  .hasMatch())
      << qPrintable(analytics);
  // Forty lowercase hexadecimal digits are the 20 bytes of a SHA-1 hash.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(device).hasMatch())
      << qPrintable(device);
  // A fresh computation must equal the stored id, so the function has to give the same result on
  // each call on one machine.
  EXPECT_EQ(device, UserData::newUUIDString());
  Preferences restarted(file);
  UserData again(restarted);
  EXPECT_EQ(again.AnalyticsUserUUID(), analytics);
  EXPECT_EQ(again.userUUID(), device);
  // With the stored entry gone the id has to be computed again. It can only match because it is
  // derived and not random.
  restarted.remove(QStringLiteral("USERUUIDKEY"));
  EXPECT_EQ(again.userUUID(), device) << "computed again, the same";
  // SHA-1 of the template with the id in its slot.
  EXPECT_EQ(UserData::newUUIDString(QStringLiteral("ABCDEF%@0123456789012345678901"),
                                    QStringLiteral("m")),
            QStringLiteral("%1").arg(QString::fromLatin1(
                QCryptographicHash::hash("ABCDEFm0123456789012345678901", QCryptographicHash::Sha1)
                    .toHex())));
}
