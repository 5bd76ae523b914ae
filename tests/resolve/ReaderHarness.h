/*
 * Drives AsyncURLReader and the URL parsers from a test by turning the Qt event loop while
 * delegate structs record what they are told. A test passes a condition on those records to
 * spinUntil, which waits for it. Data, failure and audio each add to endings, so a read that ends
 * twice shows as 2.
 */
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <optional>

#include "resolve/AsyncURLReader.h"
#include "resolve/URLParser.h"

namespace velmora::test {

// Runs the event loop until `done` or the time is up.
template <typename Done>
bool spinUntil(Done done, int timeoutMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    // The condition is tested before the clock, so one already met returns true whatever the
    // limit.
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Everything a reader told its delegate.
struct ReaderOutcome : AsyncURLReaderDelegate {
  enum Kind { None, Data, Failure, Audio } kind = None;
  QByteArray body;
  std::optional<QString> text;
  int progress = 0;
  int badCredentials = 0;
  int endings = 0;
  QString error;

  void gotDataInReader(AsyncURLReader* r) override {
    kind = Data;
    body = r->getData();
    text = r->getString();
    ++endings;
  }
  void failureForReader(const QString& e, AsyncURLReader*) override {
    kind = Failure;
    error = e;
    ++endings;
  }
  void progressForReader(AsyncURLReader*) override { ++progress; }
  void badUserOrPasswordForReader(AsyncURLReader*) override { ++badCredentials; }
  void audioStreamInReader(AsyncURLReader*) override {
    kind = Audio;
    ++endings;
  }
};

// What a URL parser reported.
struct ParseOutcome : URLParserDelegate {
  int reports = 0;
  std::optional<QStringList> addresses;
  std::optional<URLParserError> error;
  void gotURLParse(const QStringList& a, URLParser*) override {
    ++reports;
    addresses = a;
  }
  void urlParserError(const URLParserError& e, URLParser*) override {
    ++reports;
    error = e;
  }
};

}  // namespace velmora::test
