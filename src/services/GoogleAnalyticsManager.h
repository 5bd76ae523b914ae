#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace velmora {

// Usage hits, one form-encoded POST each to the configured collection
// address, sent and forgotten: no queue, no retry, no report. Nothing leaves
// while the collection address or the tracking identifier is unset. Main
// thread only; the POST itself runs inside Qt's network stack.
class GoogleAnalyticsManager : public QObject {
  Q_OBJECT

 public:
  // The analytics client identifier of this installation, asked per hit.
  using ClientId = std::function<QString()>;

  // The one manager, on the service settings; the program hands it the
  // client identifier (setClientId) as it assembles itself.
  static GoogleAnalyticsManager& sharedInstance();

  GoogleAnalyticsManager(QUrl collectUrl, QString trackingId, ClientId clientId,
                         QObject* parent = nullptr);

  void setClientId(ClientId clientId) { clientId_ = std::move(clientId); }
  void reportViewWithScreen(const QString& screen);
  void reportEventWithCategory(const QString& category, const QString& action,
                               const QString& label);

  // How many hits were handed to the network (tests).
  int hitsSent() const { return hitsSent_; }

 private:
  void send(QList<QPair<QString, QString>> params);

  const QUrl collectUrl_;
  const QString trackingId_;
  ClientId clientId_;
  const QString version_;          // "Version <short version>"
  QNetworkAccessManager network_;  // a plain client: no base address, no "api-key"
  int hitsSent_ = 0;
};

}  // namespace velmora
