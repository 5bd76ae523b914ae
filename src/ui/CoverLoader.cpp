/*
 * Fetches one cover at a time and hands it to a callback as a pixmap, null when there is none. An
 * address is looked up in memory first, then requested through the network manager, whose disk
 * cache may answer; finished() decodes the bytes and fills the memory cache. A new load() drops
 * the transfer still under way, and that one's callback is not called.
 */
#include "ui/CoverLoader.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include "platform/WebAddress.h"

namespace velmora {
namespace {

// Counted in covers, since each is inserted at the default cost of 1.
constexpr int kMemoryCovers = 32;
constexpr int kMaxRedirects = 5;
// A cover is shown at most a few hundred pixels wide; a larger one is scaled
// down on decoding, so a huge image cannot take much memory.
constexpr int kLargestSide = 512;
constexpr int kLargestDeclared = 8192;

QPixmap decode(QByteArray bytes) {
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  QSize size = reader.size();
  // Refused before decoding: a small file can claim an enormous image.
  if (size.isValid() && (size.width() > kLargestDeclared || size.height() > kLargestDeclared))
    return {};
  // A 2000 by 1000 image is decoded at 512 by 256; smaller ones keep their size. If the format
  // does not tell its size beforehand, neither check applies.
  if (size.isValid() && (size.width() > kLargestSide || size.height() > kLargestSide)) {
    size.scale(kLargestSide, kLargestSide, Qt::KeepAspectRatio);
    reader.setScaledSize(size);
  }
  return QPixmap::fromImage(reader.read());
}

}  // namespace

CoverLoader::CoverLoader(QObject* parent) : CoverLoader(QString(), parent) {}

CoverLoader::CoverLoader(const QString& cacheFolder, QObject* parent)
    : QObject(parent), memory_(kMemoryCovers) {
  QString folder = cacheFolder;
  if (folder.isEmpty()) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!base.isEmpty()) folder = QDir(base).filePath(QStringLiteral("velmora/covers"));
  }
  // With no folder given and no cache location on the system, covers are kept in memory only.
  if (!folder.isEmpty()) {
    auto* cache = new QNetworkDiskCache(&network_);
    cache->setCacheDirectory(folder);
    cache->setMaximumCacheSize(kDiskCacheBytes);
    network_.setCache(cache);
  }
  network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  network_.setTransferTimeout(kTimeoutMs);
}

void CoverLoader::load(const QString& address, std::function<void(const QPixmap&)> done) {
  if (QNetworkReply* older = pending_.data()) {
    // Disconnected first, because abort() emits finished() at once and would run the old callback.
    // As finished() is then skipped, the reply must be deleted here.
    older->disconnect(this);
    older->abort();
    older->deleteLater();
  }
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  if (!isWebAddress(url)) {
    // Put off to the event loop, as for a cached cover, so the callback does not run before load()
    // has returned. With this object as context, it is dropped if the loader is deleted.
    QTimer::singleShot(0, this, [done] { done(QPixmap()); });
    return;
  }
  const QString key = url.toString();
  if (const QPixmap* cached = memory_.object(key)) {
    QTimer::singleShot(0, this, [done, p = *cached] { done(p); });
    return;
  }
  QNetworkRequest request(url);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
  request.setRawHeader("Accept", "image/*");
  QNetworkReply* reply = network_.get(request);
  pending_ = reply;
  ++requestsSent_;
  // The announced total stops a large file early; the received count catches one whose length is
  // unknown (total -1). Aborting ends in finished() with an error, so the callback gets a null
  // pixmap.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
    if (received > kMaxBytes || total > kMaxBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, key, done] { finished(reply, key, done); });
}

void CoverLoader::finished(QNetworkReply* reply, const QString& key,
                           const std::function<void(const QPixmap&)>& done) {
  reply->deleteLater();
  QPixmap pixmap;
  if (reply->error() == QNetworkReply::NoError) {
    // One byte over the limit is enough to tell a file that is too large from one exactly at it.
    QByteArray bytes = reply->read(kMaxBytes + 1);
    if (bytes.size() <= kMaxBytes) pixmap = decode(bytes);
  }
  // The cache owns the heap copy. Failures are not kept, so the next load() of that address tries
  // again.
  if (!pixmap.isNull()) memory_.insert(key, new QPixmap(pixmap));
  done(pixmap);
}

}  // namespace velmora
