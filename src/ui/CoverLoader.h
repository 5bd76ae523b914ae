#pragma once

#include <QCache>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QUrl>

#include <functional>

class QNetworkReply;

namespace velmora {

// Station cover images, fetched without ever blocking the window: one
// network manager with a disk cache in $XDG_CACHE_HOME/velmora/covers, the
// last few covers in memory, and limits on bytes, time and redirects.
// Anything that is not an http(s) address or not an image answers null,
// and the caller shows "cover_default". Main thread only.
class CoverLoader : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxBytes = 2 * 1024 * 1024;
  static constexpr qint64 kDiskCacheBytes = 20 * 1024 * 1024;
  static constexpr int kTimeoutMs = 15000;

  explicit CoverLoader(QObject* parent = nullptr);
  // `cacheFolder` empty: $XDG_CACHE_HOME/velmora/covers.
  explicit CoverLoader(const QString& cacheFolder, QObject* parent = nullptr);

  // Calls `done` later (never inside this call) with the image, or a null
  // pixmap when there is none. Only the newest cover matters: a newer load()
  // abandons an older download, whose `done` then never runs, so a listener
  // running through the list does not queue a download per station.
  void load(const QString& address, std::function<void(const QPixmap&)> done);

  int requestsSent() const { return requestsSent_; }

 private:
  void finished(QNetworkReply* reply, const QString& key,
                const std::function<void(const QPixmap&)>& done);

  QNetworkAccessManager network_;
  QPointer<QNetworkReply> pending_;
  QCache<QString, QPixmap> memory_;
  int requestsSent_ = 0;
};

}  // namespace velmora
