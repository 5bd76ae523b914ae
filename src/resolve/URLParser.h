#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

#include "resolve/AsyncURLReader.h"

namespace velmora {

class URLParser;

struct URLParserError {
  QString domain;
  int code = 0;
  QString description;  // the userInfo "description", parse errors only

  static constexpr int kParseError = 1;
  static constexpr int kConnectionError = 2;
};

class URLParserDelegate {
 public:
  virtual ~URLParserDelegate() = default;
  virtual void gotURLParse(const QStringList& addresses, URLParser* parser) = 0;
  virtual void urlParserError(const URLParserError& error, URLParser* parser) = 0;
};

// The settings a resolution depends on; by default from service.conf.
struct ResolveSettings {
  QString directoryHost;
  QString apiKey;
  QString broadcasterDomain;
  QString broadcasterWebHost;
  ReaderLimits limits;
  int maxDepth = 8;       // nested playlists
  int maxDownloads = 32;  // per resolution

  static ResolveSettings fromServiceConfig();
};

// Resolves one stream address into the flat list of playable addresses,
// downloading and parsing playlists (and pages that serve them) on the way.
// Reports exactly once. Main thread only. The delegate may delete the
// parser from inside its report.
class URLParser : public QObject, private AsyncURLReaderDelegate {
  Q_OBJECT

 public:
  explicit URLParser(URLParserDelegate* delegate,
                     ResolveSettings settings = ResolveSettings::fromServiceConfig());
  ~URLParser() override;  // cancels every download

  void setWebStreamMode(bool on) { webStreamMode_ = on; }
  bool webStreamMode() const { return webStreamMode_; }
  void parse(const QString& address) { parse(address, 0); }
  QStringList result() const { return result_; }
  int downloadsStarted() const { return downloadsStarted_; }

  static URLParserError connectionError();
  static URLParserError parseError();

 private:
  void parse(const QString& address, int depth);
  void getContainer(const QString& address, int tag, int depth);
  bool isDirectoryAddress(const QString& address) const;
  void addPlayable(const QString& address);

  void gotDataInReader(AsyncURLReader* reader) override;
  void failureForReader(const QString& error, AsyncURLReader* reader) override;
  void audioStreamInReader(AsyncURLReader* reader) override;
  // Removes the reader; true when it was the last one.
  bool finishReader(AsyncURLReader* reader);
  void finishResolution();

  void report();
  void returnConnectionError();
  void returnParseError();

  URLParserDelegate* delegate_;
  const ResolveSettings settings_;
  QStringList result_;
  std::map<AsyncURLReader*, std::unique_ptr<AsyncURLReader>> busyConnections_;
  std::map<AsyncURLReader*, int> depth_;
  bool gotUrl_ = false;
  bool webStreamMode_ = false;
  bool ended_ = false;      // reported or failed: nothing more happens
  bool overLimit_ = false;  // a depth or download limit was hit
  int downloadsStarted_ = 0;
};

}  // namespace velmora
