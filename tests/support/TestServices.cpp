/*
 * Gives tests the addresses of services that run outside this process, read once from a file of
 * KEY=value lines, and changes a mount's title through Icecast's admin pages. The outcome of the
 * first read, streams or reason, stays in function statics, so later calls get the same answer.
 * streamsAndPulse needs that lookup to succeed before it starts the PulseServer and points this
 * process at it.
 */
#include "TestServices.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

#include "PulseServer.h"
#include "Wait.h"

namespace velmora::test {

const TestStreams* TestStreams::get(QString* why) {
  static std::unique_ptr<TestStreams> streams;
  static QString reason;
  static bool loaded = false;
  if (!loaded) {
    // Set before the attempt, so a failed read is remembered too and not tried again.
    loaded = true;
    const QString state = qEnvironmentVariable("VELMORA_TEST_STATE");
    QFile file(state + QStringLiteral("/services.env"));
    if (state.isEmpty()) {
      reason = QStringLiteral("VELMORA_TEST_STATE is not set: run this test through ctest");
    } else if (!file.open(QIODevice::ReadOnly)) {
      reason = QStringLiteral(
                   "the test services are not running (%1 missing); the ctest fixture "
                   "'services' starts them, see its log in %2")
                   .arg(file.fileName(), state);
    } else {
      streams = std::make_unique<TestStreams>();
      for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Only the first '=' splits: "A=b=c" gives key A and value "b=c". Lines without a key,
        // such as the empty piece after the last newline, are skipped.
        if (eq > 0)
          streams->values_.insert(QString::fromUtf8(line.left(eq)),
                                  QString::fromUtf8(line.mid(eq + 1)));
      }
    }
  }
  if (why) *why = reason;
  return streams.get();
}

bool TestStreams::setIcecastTitle(const QString& mountUrl, const QString& adminPassword,
                                  const QString& song) {
  QUrl admin(mountUrl);
  admin.setPath(QStringLiteral("/admin/metadata"));
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("mount"), QUrl(mountUrl).path());
  q.addQueryItem(QStringLiteral("mode"), QStringLiteral("updinfo"));
  // QUrlQuery expects encoded values and would leave a '+' in the title as it stands, which form
  // decoding reads as a blank.
  q.addQueryItem(QStringLiteral("song"), QString::fromUtf8(QUrl::toPercentEncoding(song)));
  admin.setQuery(q);
  QNetworkRequest request(admin);
  request.setRawHeader("Authorization",
                       "Basic " + (QStringLiteral("admin:") + adminPassword).toUtf8().toBase64());
  QNetworkAccessManager network;
  // Declared after the manager so that it is deleted first; the manager is its parent and would
  // otherwise delete it as well.
  std::unique_ptr<QNetworkReply> reply(network.get(request));
  waitFor([&] { return reply->isFinished(); }, 10000);
  return reply->isFinished() && reply->error() == QNetworkReply::NoError &&
         reply->readAll().contains("successful");
}

int threadCount() {
  // Linux keeps one directory here for each thread, the main one included.
  return int(
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

const TestStreams* streamsAndPulse(PulseServer& pulse) {
  QString why;
  const TestStreams* streams = TestStreams::get(&why);
  if (!streams) {
    // Records the failure without ending the test, so the caller has to stop on null.
    ADD_FAILURE() << qPrintable(why);
    return nullptr;
  }
  if (!pulse.start()) {
    ADD_FAILURE() << qPrintable(pulse.error());
    return nullptr;
  }
  pulse.exportToThisProcess();
  return streams;
}

}  // namespace velmora::test
