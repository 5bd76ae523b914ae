/*
 * Turns screen views and events into form-encoded hits and posts them to the collection address.
 * Both report methods only list their own parameters, with the hit type first; send() adds the
 * common ones, escapes everything and hands the body to the network. The reply is used only to
 * delete itself.
 */
#include "services/GoogleAnalyticsManager.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "platform/Bundle.h"
#include "platform/ServiceConfig.h"

namespace velmora {

GoogleAnalyticsManager& GoogleAnalyticsManager::sharedInstance() {
  // Built on the first call and owned by the application object. It starts without a client
  // identifier source, so hits carry an empty "cid" until setClientId() is called.
  static GoogleAnalyticsManager* manager = [] {
    const ServiceConfig& config = ServiceConfig::shared();
    return new GoogleAnalyticsManager(config.analyticsCollectUrl, config.analyticsTrackingId, {},
                                      QCoreApplication::instance());
  }();
  return *manager;
}

// The version text is made once: a short version of 2.1 is sent as "Version 2.1" in each hit.
GoogleAnalyticsManager::GoogleAnalyticsManager(QUrl collectUrl, QString trackingId,
                                               ClientId clientId, QObject* parent)
    : QObject(parent),
      collectUrl_(std::move(collectUrl)),
      trackingId_(std::move(trackingId)),
      clientId_(std::move(clientId)),
      version_(QStringLiteral("Version %1").arg(bundleShortVersionString())) {}

void GoogleAnalyticsManager::reportViewWithScreen(const QString& screen) {
  send({{QStringLiteral("t"), QStringLiteral("appview")}, {QStringLiteral("cd"), screen}});
}

void GoogleAnalyticsManager::reportEventWithCategory(const QString& category, const QString& action,
                                                     const QString& label) {
  send({{QStringLiteral("t"), QStringLiteral("event")},
        {QStringLiteral("ec"), category},
        {QStringLiteral("ea"), action},
        {QStringLiteral("el"), label}});
}

// The first pair must be the hit type, and the list must not be empty: takeFirst() removes that
// pair so its value can stand among the common parameters, and the rest follow them.
void GoogleAnalyticsManager::send(QList<QPair<QString, QString>> params) {
  if (!collectUrl_.isValid() || collectUrl_.isEmpty() || trackingId_.isEmpty()) return;
  const QString type = params.takeFirst().second;
  QList<QPair<QString, QString>> hit = {
      {QStringLiteral("v"), QStringLiteral("1")},
      {QStringLiteral("tid"), trackingId_},
      {QStringLiteral("cid"), clientId_ ? clientId_() : QString()},
      {QStringLiteral("av"), version_},
      {QStringLiteral("t"), type},
      {QStringLiteral("an"), QStringLiteral("VLMAC")}};
  hit += params;
  // Every name and value escaped ('+', '&' and '=' included), so no label can
  // add or change a parameter.
  QByteArray body;
  // A label "a&b=c" goes out as el=a%26b%3Dc, still one parameter.
  for (const auto& [name, value] : hit) {
    if (!body.isEmpty()) body += '&';
    body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
  }
  QNetworkRequest request(collectUrl_);
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
  QNetworkReply* reply = network_.post(request, body);
  // Counts hits handed over, not hits that arrived; one stopped by the check at the top is not
  // counted.
  ++hitsSent_;
  // The answer and any failure are dropped.
  connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

}  // namespace velmora
