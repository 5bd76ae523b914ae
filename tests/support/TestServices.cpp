#include "TestServices.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

#include "PulseServer.h"

namespace velmora::test {

const TestStreams* TestStreams::get(QString* why) {
  static std::unique_ptr<TestStreams> streams;
  static QString reason;
  static bool loaded = false;
  if (!loaded) {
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
        if (eq > 0)
          streams->values_.insert(QString::fromUtf8(line.left(eq)),
                                  QString::fromUtf8(line.mid(eq + 1)));
      }
    }
  }
  if (why) *why = reason;
  return streams.get();
}

int threadCount() {
  return int(
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

const TestStreams* streamsAndPulse(PulseServer& pulse) {
  QString why;
  const TestStreams* streams = TestStreams::get(&why);
  if (!streams) {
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
