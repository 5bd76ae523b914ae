/*
 * Turns playback events into desktop notifications, with one call in flight at a time. The public
 * methods build a request; notify() sends it, or parks it while an earlier call is unanswered. The
 * reply brings the id that the next call passes back to replace the notification, and releases the
 * parked request.
 */
#include "app/Notifier.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace velmora {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
// Servers scale what they are given; a cover larger than this only costs
// bus traffic.
constexpr int kCoverSide = 128;

// The "image-data" hint: (iiibiiay) width, height, row stride, alpha, bits
// per sample, channels, pixels.
QDBusArgument imageData(const QImage& cover) {
  // The hint wants bytes in the order red, green, blue, alpha, which this format gives on any
  // machine. A 600x300 cover becomes 128x64 with a stride of 512 bytes; a smaller one is enlarged.
  const QImage image =
      cover.scaled(kCoverSide, kCoverSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
          .convertToFormat(QImage::Format_RGBA8888);
  QDBusArgument arg;
  arg.beginStructure();
  arg << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
      << QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
  arg.endStructure();
  return arg;
}

}  // namespace

Notifier::Notifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
  if (!bus_.isConnected()) return;
  // A server without markup shows an escaped "&amp;" as it stands.
  auto* watcher =
      new QDBusPendingCallWatcher(bus_.asyncCall(QDBusMessage::createMethodCall(
                                      QLatin1String(kService), QLatin1String(kPath),
                                      QLatin1String(kService), QStringLiteral("GetCapabilities"))),
                                  this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QStringList> reply = *w;
    // On an error the flag stays true and bodies go on being escaped.
    if (!reply.isError()) bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
  });
}

// The title is the headline and the station the body; stationFailed() puts the station in the
// headline.
void Notifier::nowPlaying(const QString& station, const QString& title, const QImage& cover) {
  notify({title, station, cover, false});
}

void Notifier::stationFailed(const QString& station, bool hadPlayed) {
  notify({station,
          hadPlayed ? tr("The station stopped and could not be reached again.")
                    : tr("The station could not be reached."),
          {},
          true});
}

void Notifier::recordingStopped(const QString& message) {
  notify({tr("Recording stopped"), message, {}, true});
}

void Notifier::notify(Request request) {
  if (!bus_.isConnected()) return;
  // If A is unanswered when B and then C arrive, C overwrites B, and only C is sent after the
  // reply.
  if (waitingForId_) {
    next_ = std::move(request);
    return;
  }
  send(request);
}

void Notifier::send(const Request& request) {
  // The specification types urgency as a byte, hence the uchar: 2 is critical, 1 normal.
  QVariantMap hints{
      {QStringLiteral("desktop-entry"), QStringLiteral("velmora")},
      {QStringLiteral("urgency"), QVariant::fromValue(uchar(request.urgent ? 2 : 1))}};
  // Asks the server not to keep song titles once they have been shown; failures may stay in its
  // history.
  if (!request.urgent) hints.insert(QStringLiteral("transient"), true);
  if (!request.cover.isNull())
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(imageData(request.cover)));
  // currentId_ is the id to replace, and 0 asks for a new notification. The final -1 leaves the
  // display time to the server.
  QDBusMessage call =
      QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                     QLatin1String(kService), QStringLiteral("Notify"));
  // Bodies may carry markup on some servers: a station's name is text.
  call << QStringLiteral("Velmora") << currentId_ << QStringLiteral("velmora") << request.summary
       << (bodyMarkup_ ? request.body.toHtmlEscaped() : request.body) << QStringList() << hints
       << int(-1);
  waitingForId_ = true;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    // Cleared before the error check, so a failed call cannot hold up later requests; the previous
    // id is then kept.
    waitingForId_ = false;
    const QDBusPendingReply<uint> reply = *w;
    if (!reply.isError()) {
      currentId_ = reply.value();
      Q_EMIT shown(currentId_);
    }
    if (next_) {
      // Emptied before send(), which starts waiting again, so the slot is free for the next
      // request.
      Request request = std::move(*next_);
      next_.reset();
      send(request);
    }
  });
}

}  // namespace velmora
