// Usage hits as a local collector receives them.
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "HttpTestServer.h"
#include "ReaderHarness.h"
#include "platform/Bundle.h"
#include "platform/Preferences.h"
#include "services/GoogleAnalyticsManager.h"
#include "services/UserData.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Sends usage hits to a local HTTP server and checks the form bodies that arrive. Each launch()
// makes a manager with its own Preferences object on one shared file, so a client identifier can
// pass from one launch to the next only through that file. Requests arrive asynchronously, so
// hits() waits for them before a test looks at the result. formOf() then decodes a body into a map
// for comparison.
QMap<QString, QString> formOf(const QByteArray& body) {
  QMap<QString, QString> form;
  for (const QByteArray& pair : body.split('&')) {
    // The body is split before decoding, so an encoded & or = inside a value stays in that value.
    // A plus sign is not turned into a space, and if a key came twice the later value would win.
    const int eq = pair.indexOf('=');
    form.insert(QUrl::fromPercentEncoding(pair.left(eq)),
                QUrl::fromPercentEncoding(pair.mid(eq + 1)));
  }
  return form;
}

struct Analytics : testing::Test {
  HttpTestServer collector;
  QTemporaryDir dir;
  // Initialised from dir, so it must stay declared after it. Every test gets a new fixture and
  // with it a new directory, so no identifier carries over between tests.
  QString prefsFile = dir.filePath(QStringLiteral("prefs.conf"));

  void SetUp() override { collector.json(QStringLiteral("/collect"), "GIF89a", 200, "image/gif"); }

  // A manager as one launch of the program makes it.
  std::unique_ptr<GoogleAnalyticsManager> launch(const QString& url, const QString& tid) {
    auto prefs = std::make_shared<Preferences>(prefsFile);
    // The lambda holds the shared pointer by value, which keeps the preferences alive as long as
    // the manager can still ask for the identifier.
    return std::make_unique<GoogleAnalyticsManager>(
        QUrl(url), tid, [prefs] { return UserData(*prefs).AnalyticsUserUUID(); });
  }
  std::vector<HttpTestServer::Seen> hits(size_t n) {
    // Not an ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(spinUntil([&] { return collector.requests().size() >= n; })) << n << " hits";
    // The condition is never true, so this simply runs on for 200 ms. A surplus request then shows
    // up in the size the callers compare.
    spinUntil([] { return false; }, 200);
    return collector.requests();
  }
};

TEST_F(Analytics, HitsCarryTheTableParametersAndOneClientIdentifier) {
  auto manager = launch(collector.url(QStringLiteral("/collect")), QStringLiteral("UA-12345-6"));
  manager->reportViewWithScreen(QStringLiteral("home"));
  // The label holds the characters that have a meaning in a form body, so it survives only if it
  // is encoded.
  manager->reportEventWithCategory(QStringLiteral("stations"), QStringLiteral("play"),
                                   QStringLiteral("Rock & Roll = 100% +1"));
  manager->reportEventWithCategory(QStringLiteral("newversion"), QStringLiteral("skip"), QString());
  // Awaited before the manager is destroyed, so the result does not depend on what happens to
  // requests still under way.
  ASSERT_EQ(hits(3).size(), 3u);
  manager.reset();
  auto next = launch(collector.url(QStringLiteral("/collect")), QStringLiteral("UA-12345-6"));
  next->reportViewWithScreen(QStringLiteral("home"));  // the next launch

  const auto seen = hits(4);
  ASSERT_EQ(seen.size(), 4u) << "one request per hit";
  // Separate requests may land in any order.
  auto hitWith = [&](const char* key, const char* value) {
    for (const auto& hit : seen)
      if (formOf(hit.body).value(QLatin1String(key)) == QLatin1String(value))
        return formOf(hit.body);
    // The empty map returned after this makes the following comparisons fail normally instead of
    // stopping the test.
    ADD_FAILURE() << "no hit with " << key << "=" << value;
    return QMap<QString, QString>();
  };
  const QString version = QStringLiteral("Version ") + bundleShortVersionString();
  const QMap<QString, QString> view = hitWith("t", "appview");
  // Comparing the whole map also catches a parameter too many. The identifier is not known
  // beforehand, so it is taken from the hit itself and checked for being non-empty afterwards.
  EXPECT_EQ(view,
            (QMap<QString, QString>{{QStringLiteral("v"), QStringLiteral("1")},
                                    {QStringLiteral("tid"), QStringLiteral("UA-12345-6")},
                                    {QStringLiteral("cid"), view.value(QStringLiteral("cid"))},
                                    {QStringLiteral("av"), version},
                                    {QStringLiteral("t"), QStringLiteral("appview")},
                                    {QStringLiteral("an"), QStringLiteral("VLMAC")},
                                    {QStringLiteral("cd"), QStringLiteral("home")}}));
  EXPECT_FALSE(view.value(QStringLiteral("cid")).isEmpty());
  const QMap<QString, QString> play = hitWith("ea", "play");
  EXPECT_EQ(play.value(QStringLiteral("t")), QStringLiteral("event"));
  EXPECT_EQ(play.value(QStringLiteral("ec")), QStringLiteral("stations"));
  EXPECT_EQ(play.value(QStringLiteral("ea")), QStringLiteral("play"));
  EXPECT_EQ(play.value(QStringLiteral("el")), QStringLiteral("Rock & Roll = 100% +1"))
      << "a label cannot add parameters";
  EXPECT_FALSE(play.contains(QStringLiteral("cd")));
  const QMap<QString, QString> skip = hitWith("ea", "skip");
  // value() returns an empty string for a missing key too, so presence has to be checked first.
  ASSERT_TRUE(skip.contains(QStringLiteral("el"))) << "an empty label is still sent";
  EXPECT_TRUE(skip.value(QStringLiteral("el")).isEmpty());
  for (const auto& hit : seen) {
    EXPECT_EQ(hit.method, QStringLiteral("POST"));
    EXPECT_EQ(formOf(hit.body).value(QStringLiteral("cid")), view.value(QStringLiteral("cid")))
        << "every hit of the installation, also after a restart";
    // Only the start is compared, which leaves room for a charset after the type.
    EXPECT_TRUE(hit.headers.value("content-type").startsWith("application/x-www-form-urlencoded"));
    EXPECT_FALSE(hit.headers.contains("api-key"));
  }
}

TEST_F(Analytics, NothingLeavesWithoutBothSettings) {
  const struct {
    QString url, tid;
  } cases[] = {{QString(), QStringLiteral("UA-1-2")},
               {collector.url(QStringLiteral("/collect")), QString()},
               {QString(), QString()}};
  for (const auto& c : cases) {
    auto manager = launch(c.url, c.tid);
    manager->reportViewWithScreen(QStringLiteral("home"));
    manager->reportEventWithCategory(QStringLiteral("stations"), QStringLiteral("play"),
                                     QStringLiteral("X"));
    // Where the address is missing, the collector could not notice a hit, so the manager's own
    // count is checked as well.
    EXPECT_EQ(manager->hitsSent(), 0);
  }
  // Gives a request sent by mistake time to arrive before the collector's list is expected to be
  // empty.
  spinUntil([] { return false; }, 300);
  EXPECT_TRUE(collector.requests().empty());
}

}  // namespace
