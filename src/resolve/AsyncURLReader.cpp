#include "resolve/AsyncURLReader.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include "platform/ServiceConfig.h"

namespace velmora {

AsyncURLReader::AsyncURLReader(const QString& url, int tag, AsyncURLReaderDelegate* delegate,
                               ReaderLimits limits)
    : url_(url), tag_(tag), delegate_(delegate), limits_(limits) {
  const ServiceConfig& config = ServiceConfig::shared();
  keyHost_ = config.directoryHost;
  apiKey_ = config.apiKey;
}

AsyncURLReader::~AsyncURLReader() { cancelConnection(); }

void AsyncURLReader::setDirectoryKey(const QString& host, const QString& apiKey) {
  keyHost_ = host;
  apiKey_ = apiKey;
}

bool AsyncURLReader::send() {
  const QUrl url(url_);
  if (!url.isValid() ||
      (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    return false;
  network_ = std::make_unique<QNetworkAccessManager>();
  connect(network_.get(), &QNetworkAccessManager::authenticationRequired, this,
          [this](QNetworkReply*, QAuthenticator* auth) {
            if (++challenges_ == 1) {
              // A credential for this request only: the manager is ours alone.
              auth->setUser(username_);
              auth->setPassword(password_);
              return;
            }
            badCredentials_ = true;
            delegate_->badUserOrPasswordForReader(this);
            // Leaving the authenticator empty cancels the challenge.
          });
  receivedData_.clear();
  startRequest(url, postData_.has_value());
  return true;
}

void AsyncURLReader::startRequest(const QUrl& url, bool post) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(limits_.idleTimeoutMs);
  // Exact host only: never because the name appears elsewhere in the address.
  if (!keyHost_.isEmpty() && !apiKey_.isEmpty() &&
      url.host().compare(keyHost_, Qt::CaseInsensitive) == 0)
    request.setRawHeader("api-key", apiKey_.toUtf8());
  // Accept-Encoding is left to Qt: it decodes gzip and deflate only when it
  // asked for them itself.
  if (post) {
    request.setRawHeader("content-type", "application/x-www-form-urlencoded");
    request.setRawHeader("X-Twitter-Client", "Velmora");
    reply_ = network_->post(request, *postData_);
  } else {
    reply_ = network_->get(request);
  }
  connect(reply_, &QNetworkReply::metaDataChanged, this, &AsyncURLReader::onMetaData);
  connect(reply_, &QNetworkReply::readyRead, this, &AsyncURLReader::onReadyRead);
  connect(reply_, &QNetworkReply::finished, this, &AsyncURLReader::onFinished);
}

bool AsyncURLReader::isAudioContentType(const QByteArray& contentType) {
  const QByteArray type = contentType.split(';').first().trimmed().toLower();
  static const QByteArray playlists[] = {"audio/x-mpegurl",
                                         "audio/mpegurl",
                                         "audio/x-scpls",
                                         "audio/scpls",
                                         "audio/x-ms-asx",
                                         "audio/x-ms-wax",
                                         "audio/x-pn-realaudio-plugin"};
  for (const QByteArray& p : playlists)
    if (type == p) return false;
  return type.startsWith("audio/") || type == "application/ogg" || type == "video/mp2t" ||
         type == "application/x-ogg";
}

void AsyncURLReader::onMetaData() {
  if (!reply_ || done_) return;
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A response (also after a redirect) starts the body afresh.
  receivedData_.clear();
  if (status >= 200 && status < 300 &&
      isAudioContentType(reply_->header(QNetworkRequest::ContentTypeHeader).toByteArray())) {
    // A live stream would download forever: the address itself is the stream.
    done_ = true;
    dropReply();
    delegate_->audioStreamInReader(this);
  }
}

void AsyncURLReader::onReadyRead() {
  if (!reply_ || done_) return;
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status >= 300 && status < 400) {
    reply_->readAll();  // a redirect's own body is not the document
    return;
  }
  receivedData_ += reply_->readAll();
  if (receivedData_.size() > limits_.maxBodyBytes) {
    // No playlist is this long; whatever it is, stop reading it.
    receivedData_.truncate(limits_.maxBodyBytes);
    done_ = true;
    dropReply();
    delegate_->progressForReader(this);
    delegate_->gotDataInReader(this);
    return;
  }
  delegate_->progressForReader(this);
}

void AsyncURLReader::onFinished() {
  if (!reply_ || done_) return;
  QNetworkReply* reply = reply_;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int code = status.toInt();
  if (code >= 300 && code < 400 && code != 304) {
    const QUrl target = reply->url().resolved(
        reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    const bool followable = target.isValid() && (target.scheme() == QLatin1String("http") ||
                                                 target.scheme() == QLatin1String("https"));
    if (followable && ++redirects_ <= limits_.maxRedirects) {
      // 307 and 308 repeat the request as it was; the others fetch the target.
      const bool post = postData_.has_value() && (code == 307 || code == 308);
      dropReply();
      receivedData_.clear();
      startRequest(target, post);
      return;
    }
  }
  const QNetworkReply::NetworkError err = reply->error();
  if (err == QNetworkReply::AuthenticationRequiredError && challenges_ > 0 && !badCredentials_) {
    // Qt does not send a credential it finds empty: the server's refusal of
    // it is this second 401.
    badCredentials_ = true;
    delegate_->badUserOrPasswordForReader(this);
  }
  // Transport and proxy failures (codes below 200) fail the download; an
  // HTTP error status is no failure, its body is delivered like any other.
  if (status.isValid()) receivedData_ += reply->readAll();
  // Qt now and then reports a connection reset mid-body as a normal end; a
  // body shorter than its declared length was cut off all the same.
  const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
  const bool encoded = !reply->rawHeader("Content-Encoding").isEmpty() &&
                       reply->rawHeader("Content-Encoding").toLower() != "identity";
  const bool cutOff =
      declared.isValid() && !encoded && receivedData_.size() < declared.toLongLong();
  const bool failed = badCredentials_ || (err != QNetworkReply::NoError && err < 200) ||
                      (code >= 300 && code < 400 && code != 304) ||
                      (err != QNetworkReply::NoError && !status.isValid()) || cutOff;
  const QString error = badCredentials_ ? QStringLiteral("authentication failed")
                        : code >= 300 && code < 400
                            ? QStringLiteral("too many or unusable redirects")
                        : cutOff ? QStringLiteral("connection closed before the whole body arrived")
                                 : reply->errorString();
  done_ = true;
  dropReply();
  if (failed) {
    receivedData_.clear();
    delegate_->failureForReader(error, this);
    return;
  }
  if (receivedData_.size() > limits_.maxBodyBytes) receivedData_.truncate(limits_.maxBodyBytes);
  delegate_->gotDataInReader(this);
}

void AsyncURLReader::dropReply() {
  if (!reply_) return;
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  reply->disconnect(this);
  reply->abort();
  reply->deleteLater();
}

void AsyncURLReader::cancelConnection() {
  done_ = true;
  dropReply();
}

std::optional<QString> AsyncURLReader::getString() const { return decodeText(receivedData_); }

std::optional<QString> AsyncURLReader::decodeText(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  // Not UTF-8: older stations write their playlists in Windows-1252 (or
  // Latin-1, which it contains), accented titles and all.
  static constexpr char16_t k80to9F[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  text.clear();
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text += QChar((b >= 0x80 && b <= 0x9F) ? k80to9F[b - 0x80] : char16_t(b));
  }
  return text;
}

}  // namespace velmora
