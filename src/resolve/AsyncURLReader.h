#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora {

class AsyncURLReader;

// What a reader tells its owner. Each reader ends with exactly one of
// gotDataInReader, failureForReader or audioStreamInReader (none after
// cancelConnection or a failed send).
class AsyncURLReaderDelegate {
 public:
  virtual ~AsyncURLReaderDelegate() = default;
  virtual void gotDataInReader(AsyncURLReader* /*reader*/) {}
  virtual void failureForReader(const QString& /*error*/, AsyncURLReader* /*reader*/) {}
  virtual void progressForReader(AsyncURLReader* /*reader*/) {}
  virtual void badUserOrPasswordForReader(AsyncURLReader* /*reader*/) {}
  // The address answered with live audio instead of a document; the
  // download was cancelled, the address itself is playable.
  virtual void audioStreamInReader(AsyncURLReader* /*reader*/) {}
};

// Limits every download has, so a stalled server, an endless body or a
// redirect loop cannot hold a resolution forever.
struct ReaderLimits {
  int idleTimeoutMs = 40000;
  qint64 maxBodyBytes = 64 * 1024;
  int maxRedirects = 10;
};

// Fetches one URL once, on the calling thread's event loop.
class AsyncURLReader : public QObject {
  Q_OBJECT

 public:
  AsyncURLReader(const QString& url, int tag, AsyncURLReaderDelegate* delegate,
                 ReaderLimits limits = {});
  ~AsyncURLReader() override;  // cancels a running transfer

  void setPostData(const QByteArray& data) { postData_ = data; }
  void setPostDataByString(const QString& text) { postData_ = text.toUtf8(); }
  // The host that gets the directory's "api-key" header (exact host match
  // only) and the key; defaults come from the service settings.
  void setDirectoryKey(const QString& host, const QString& apiKey);

  // False when no transfer could be created; no delegate call follows then.
  bool send();
  void cancelConnection();

  QByteArray getData() const { return receivedData_; }
  // UTF-8, else Windows-1252 (which covers Latin-1).
  std::optional<QString> getString() const;
  static std::optional<QString> decodeText(const QByteArray& bytes);

  QString url() const { return url_; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  QString username() const { return username_; }
  void setUsername(const QString& u) { username_ = u; }
  QString password() const { return password_; }
  void setPassword(const QString& p) { password_ = p; }

  // True for content types that carry audio rather than a playlist.
  static bool isAudioContentType(const QByteArray& contentType);

 private:
  void startRequest(const QUrl& url, bool post);
  void onMetaData();
  void onReadyRead();
  void onFinished();
  void dropReply();

  QString url_;
  int tag_;
  AsyncURLReaderDelegate* delegate_;  // not owned
  ReaderLimits limits_;
  QString username_;
  QString password_;
  std::optional<QByteArray> postData_;
  QString keyHost_;
  QString apiKey_;

  std::unique_ptr<QNetworkAccessManager> network_;  // one per reader: no shared credentials
  QPointer<QNetworkReply> reply_;
  QByteArray receivedData_;
  int redirects_ = 0;
  int challenges_ = 0;
  bool badCredentials_ = false;
  bool done_ = false;
};

}  // namespace velmora
