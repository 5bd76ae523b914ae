/*
 * Sends requests to one directory and hands each caller either parsed JSON or a DirectoryError.
 * get(), deleteResource() and postMultipart() prepare the address and body, and all go through
 * HTTPRequestOperationWithRequest(), which adds headers and limits and sorts the answer once the
 * reply has finished. Callbacks run later from the event loop, not inside the call, even when no
 * directory is configured, so a caller can finish its own setup first.
 */
#include "directory/VelmoraAPIClient.h"

#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkReply>
#include <QSysInfo>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <mutex>

#include "platform/Bundle.h"
#include "platform/ServiceConfig.h"

namespace velmora {

VelmoraAPIClient& VelmoraAPIClient::sharedClient() {
  // Never deleted, so no static destructor takes down Qt network objects after the application
  // object is gone.
  static VelmoraAPIClient* client = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    const ServiceConfig& config = ServiceConfig::shared();
    client = new VelmoraAPIClient(config.directoryBaseUrl, config.apiKey);
    // Answers are handled on the main thread, whoever asked first.
    if (QCoreApplication::instance()) client->moveToThread(QCoreApplication::instance()->thread());
  });
  return *client;
}

VelmoraAPIClient::VelmoraAPIClient(const QUrl& baseUrl, const QString& apiKey, QObject* parent)
    : QObject(parent), baseUrl_(baseUrl), apiKey_(apiKey) {
  // moveToThread() takes children along but not plain members; without a parent the network
  // manager would stay on the thread that first asked.
  network_.setParent(this);
  // A directory may live under a path ("https://host/radio"): every request
  // stays beneath it, which needs the base to end in a slash.
  if (baseUrl_.isValid() && !baseUrl_.path().endsWith(QLatin1Char('/')))
    baseUrl_.setPath(baseUrl_.path() + QLatin1Char('/'));
}

QUrl VelmoraAPIClient::urlForPath(const QString& path, const Params& params) const {
  // A leading slash would make resolved() start from the host's root: under a base path "/radio/",
  // "/stations" would give "/stations" and not "/radio/stations".
  QString relative = path;
  while (relative.startsWith(QLatin1Char('/'))) relative.remove(0, 1);
  QUrl url = baseUrl_.resolved(QUrl(relative));
  if (!params.isEmpty()) {
    // Keys and values are encoded before QUrlQuery sees them: "a&b" goes in as "a%26b" and cannot
    // split the query, and a plus sign becomes "%2B", which no server reads as a space.
    QUrlQuery query;
    for (const auto& [k, v] : params)
      query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(k)),
                         QString::fromLatin1(QUrl::toPercentEncoding(v)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  }
  return url;
}

// A body that is empty or has another shape gives empty objects at each step, not a crash; the
// text then falls back to, say, "HTTP status 503".
DirectoryError VelmoraAPIClient::refusal(int status, const QByteArray& body) {
  // {"description": "error", "error": {"code": ..., "message": ...}}
  const QJsonObject error =
      QJsonDocument::fromJson(body).object().value(QLatin1String("error")).toObject();
  DirectoryError e;
  e.status = status;
  e.code = error.value(QLatin1String("code")).toString();
  e.text = error.value(QLatin1String("message")).toString();
  if (e.text.isEmpty()) e.text = QStringLiteral("HTTP status %1").arg(status);
  return e;
}

// Weights fall by 0.1 from 1.0, so "de-DE" and "de" give "de-DE;q=1.0, de;q=0.9". The list ends at
// 0.5, after six languages at most.
QByteArray VelmoraAPIClient::acceptLanguage(const QStringList& languages) {
  QByteArrayList parts;
  double q = 1.0;
  for (const QString& language : languages) {
    parts << language.toLatin1() + ";q=" + QByteArray::number(q, 'f', 1);
    // Repeated subtraction of 0.1 is not exact in binary; the small margin makes the sixth step
    // count as 0.5.
    if (q <= 0.5 + 1e-9) break;
    q -= 0.1;
  }
  return parts.join(", ");
}

QByteArray VelmoraAPIClient::userAgent() {
  QString agent =
      QStringLiteral("%1/%2 (Linux %3)")
          .arg(bundleExecutable(), bundleShortVersionString(), QSysInfo::kernelVersion());
  // Only printable ASCII is kept, so no line break or foreign letter from the name or kernel
  // version gets into the header.
  QByteArray ascii;
  for (const QChar c : agent)
    if (c.unicode() >= 32 && c.unicode() < 127) ascii += char(c.unicode());
  return ascii;
}

void VelmoraAPIClient::get(const QString& path, const Params& params, Success success,
                           Failure failure) {
  HTTPRequestOperationWithRequest(QNetworkRequest(urlForPath(path, params)), "GET", {}, {},
                                  std::move(success), std::move(failure));
}

void VelmoraAPIClient::deleteResource(const QString& path, const Params& params, Success success,
                                      Failure failure) {
  HTTPRequestOperationWithRequest(QNetworkRequest(urlForPath(path, params)), "DELETE", {}, {},
                                  std::move(success), std::move(failure));
}

void VelmoraAPIClient::postMultipart(const QString& path, const Params& params, Success success,
                                     Failure failure) {
  // 128 random bits as 32 hex digits: a value that holds the boundary by chance would be cut
  // there, and this makes that practically impossible.
  const QByteArray boundary = "velmora-" + QUuid::createUuid().toRfc4122().toHex();
  QByteArray body;
  for (const auto& [k, v] : params) {
    QByteArray name = k.toUtf8();
    // A quote or line break in a field name would end the header early.
    name.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            v.toUtf8() + "\r\n";
  }
  // The two dashes at the end mark the last boundary; without them the body would count as
  // unfinished.
  body += "--" + boundary + "--\r\n";
  // The fields travel in the body, so the address is built without them.
  HTTPRequestOperationWithRequest(QNetworkRequest(urlForPath(path)), "POST", body,
                                  "multipart/form-data; boundary=" + boundary, std::move(success),
                                  std::move(failure));
}

void VelmoraAPIClient::HTTPRequestOperationWithRequest(QNetworkRequest request,
                                                       const QByteArray& verb,
                                                       const QByteArray& body,
                                                       const QByteArray& contentType,
                                                       Success success, Failure failure) {
  // Either callback may be left out by a caller that does not care.
  if (!success) success = [](const QJsonValue&) {};
  if (!failure) failure = [](const DirectoryError&) {};
  // The failure is posted through a timer instead of called here, and is dropped if the client is
  // deleted first. Status 0 stands for no HTTP answer, and the code tells this case from a network
  // fault.
  if (!baseUrl_.isValid() || apiKey_.isEmpty()) {
    // No directory configured: it counts as unreachable, though no network
    // coming back will mend it.
    QTimer::singleShot(0, this, [failure] {
      failure({QStringLiteral("no station directory is configured"), 0,
               QStringLiteral("not_configured")});
    });
    return;
  }
  request.setRawHeader("api-key", apiKey_.toUtf8());
  request.setRawHeader("Accept-Language", acceptLanguage(QLocale::system().uiLanguages()));
  request.setRawHeader("User-Agent", userAgent());
  // Redirects are followed, but not from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  // A directory that hangs must not leave a station connecting for ever.
  request.setTransferTimeout(transferTimeoutMs_);
  if (!contentType.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
  QNetworkReply* reply = network_.sendCustomRequest(request, verb, body);
  // No answer of the directory comes near this; a larger one is cut off
  // before it fills memory.
  reply->setReadBufferSize(0);
  // A read buffer size of 0 means unlimited, so this handler is what enforces the limit. `total`
  // is -1 when no length was announced, hence the test of `received`; an announced length stops
  // the download early. The property is set before abort(), which finishes the reply, so that the
  // handler below knows why.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
    if (received >= kMaxAnswerBytes || total >= kMaxAnswerBytes) {
      reply->setProperty("velmoraTooLarge", true);
      reply->abort();
    }
  });
  connect(
      reply, &QNetworkReply::finished, this,
      [reply, success = std::move(success), failure = std::move(failure)] {
        // The reply is still emitting its signal, so it is deleted later; doing this first covers
        // each return below.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Tested before the status, which may well be 200 for an answer that was cut off.
        if (reply->property("velmoraTooLarge").toBool()) {
          failure({QStringLiteral("answer is larger than %1 MiB").arg(kMaxAnswerBytes >> 20),
                   status,
                   {}});
          return;
        }
        // Parameters are cut off: "application/json; charset=utf-8" becomes "application/json". A
        // missing header leaves the type empty, which is not JSON.
        const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader)
                                    .toByteArray()
                                    .split(';')
                                    .first()
                                    .trimmed()
                                    .toLower();
        // No HTTP answer came at all, for instance because the connection was refused, so the text
        // is the network's own.
        if (status == 0) {
          failure({reply->errorString(), 0, {}});
          return;
        }
        const bool json =
            type == "application/json" || type == "text/json" || type == "text/javascript";
        // A refusal can come as an HTML page; only a JSON body is searched for a code and message.
        if (status < 200 || status > 299) {
          failure(refusal(status, json ? reply->readAll() : QByteArray()));
          return;
        }
        if (!json) {
          failure({QStringLiteral("answer is not JSON (%1)").arg(QString::fromLatin1(type)),
                   status,
                   {}});
          return;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &error);
        if (error.error != QJsonParseError::NoError) {
          failure({QStringLiteral("answer is not JSON: %1").arg(error.errorString()), status, {}});
          return;
        }
        // The caller gets an object or an array and has to check which.
        success(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
      });
}

}  // namespace velmora
