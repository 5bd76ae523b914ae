#pragma once

#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "directory/DirectoryError.h"

namespace velmora {

// The one HTTP client of the station directory: every request it sends
// carries the directory's "api-key". Answers that are 2xx with a JSON content
// type reach `success` as decoded JSON (a JSON null stays distinct from a
// missing key); everything else reaches `failure`. Callbacks run on the
// main thread.
class VelmoraAPIClient : public QObject {
  Q_OBJECT

 public:
  using Success = std::function<void(const QJsonValue& answer)>;
  using Failure = std::function<void(const DirectoryError& error)>;
  using Params = QList<QPair<QString, QString>>;

  // Made once, on the configured base address and key.
  static VelmoraAPIClient& sharedClient();

  VelmoraAPIClient(const QUrl& baseUrl, const QString& apiKey, QObject* parent = nullptr);

  void get(const QString& path, const Params& params, Success success, Failure failure);
  void deleteResource(const QString& path, const Params& params, Success success, Failure failure);
  // multipart/form-data, one text part per parameter.
  void postMultipart(const QString& path, const Params& params, Success success, Failure failure);

  // Every request passes through here: it adds the "api-key" header.
  void HTTPRequestOperationWithRequest(QNetworkRequest request, const QByteArray& verb,
                                       const QByteArray& body, const QByteArray& contentType,
                                       Success success, Failure failure);

  // No directory answer comes near this; one as large fails.
  static constexpr qint64 kMaxAnswerBytes = 4 << 20;
  // A request with no progress for this long fails (the stream reader's figure).
  void setTransferTimeout(int ms) { transferTimeoutMs_ = ms; }

  QUrl baseUrl() const { return baseUrl_; }
  QUrl urlForPath(const QString& path, const Params& params = {}) const;

  // A directory's refusal: its status, and its error code and message
  // where the body is its JSON error.
  static DirectoryError refusal(int status, const QByteArray& body);

  // "Accept-Language": the user's languages with falling weights.
  static QByteArray acceptLanguage(const QStringList& languages);
  // "velmora/<version> (Linux <kernel release>)", plain ASCII.
  static QByteArray userAgent();

 private:
  QUrl baseUrl_;    // immutable after construction
  QString apiKey_;  // immutable after construction
  int transferTimeoutMs_ = 40000;
  QNetworkAccessManager network_;
};

}  // namespace velmora
