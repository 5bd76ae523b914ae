#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

#include "resolve/URLParser.h"

namespace velmora {

// Tries an address as Velmora would play it, before the listener keeps it
// as a station: playlists and pages are resolved, then the first address
// they lead to is opened until it shows it sends audio. Reports once, on
// the calling thread; deleting the probe cancels it.
class StationProbe : public QObject, private URLParserDelegate, private AsyncURLReaderDelegate {
  Q_OBJECT

 public:
  struct Result {
    bool plays = false;
    QString message;        // why not, for the listener (plain text)
    QStringList addresses;  // what the address resolved into
  };
  using Done = std::function<void(const Result&)>;

  explicit StationProbe(ResolveSettings settings = ResolveSettings::fromServiceConfig(),
                        QObject* parent = nullptr);
  ~StationProbe() override;

  void setTimeoutMs(int ms) { timeoutMs_ = ms; }
  void start(const QString& address, Done done);

  static constexpr int kTimeoutMs = 15000;

 private:
  void gotURLParse(const QStringList& addresses, URLParser* parser) override;
  void urlParserError(const URLParserError& error, URLParser* parser) override;
  void audioStreamInReader(AsyncURLReader* reader) override;
  void gotDataInReader(AsyncURLReader* reader) override;
  void failureForReader(const QString& error, AsyncURLReader* reader) override;
  void finish(bool plays, const QString& message);

  const ResolveSettings settings_;
  int timeoutMs_ = kTimeoutMs;
  QString address_;
  QStringList addresses_;
  Done done_;
  std::unique_ptr<URLParser> parser_;
  std::unique_ptr<AsyncURLReader> reader_;
  QTimer timeout_;
};

}  // namespace velmora
