#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QString>

#include <optional>

namespace velmora {

// Desktop notifications through org.freedesktop.Notifications. Velmora
// keeps one notification on screen: each new one replaces the last rather
// than piling up. Calls never wait on the notification server (it may be
// slow, absent, or this very process in a test). Main thread only.
class Notifier : public QObject {
  Q_OBJECT

 public:
  explicit Notifier(QDBusConnection bus, QObject* parent = nullptr);

  // The station now plays `title`; `cover` (may be null) is shown beside it.
  void nowPlaying(const QString& station, const QString& title, const QImage& cover);
  // The station could not be played; `hadPlayed`: it played, dropped, and
  // did not come back.
  void stationFailed(const QString& station, bool hadPlayed);
  // A recording ended by itself; `message` says why.
  void recordingStopped(const QString& message);

  // The id the server gave the notification on screen (0 before any).
  uint currentId() const { return currentId_; }

 Q_SIGNALS:
  // The server answered a notification (tests wait for it).
  void shown(uint id);

 private:
  struct Request {
    QString summary;
    QString body;
    QImage cover;
    bool urgent = false;
  };
  void notify(Request request);
  void send(const Request& request);

  QDBusConnection bus_;
  uint currentId_ = 0;
  // Whether the server reads markup in bodies (most do); until it says,
  // bodies are escaped as if it did.
  bool bodyMarkup_ = true;
  // While the server has not yet named the notification on screen, a new
  // one waits (only the latest): sent at once it would stand beside the
  // first instead of replacing it.
  bool waitingForId_ = false;
  std::optional<Request> next_;
};

}  // namespace velmora
