/*
 * Presents one session to the desktop as a media player on a bus. Calls come in through two
 * adaptors, one for each interface, which pass them to their shared parent or straight to its
 * session, so playback state is read from the session each time. registerOn() has to succeed
 * before refresh() sends anything. From then on refresh() compares a new property map with the
 * last one it kept and broadcasts the difference.
 */
#include "app/Mpris.h"

#include <QDBusMessage>
#include <QUrl>

#include "directory/StationObject.h"
#include "platform/WebAddress.h"
#include "player/Player.h"
#include "player/Session.h"
#include "player/StreamController.h"

namespace velmora {
namespace {

constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";

}  // namespace

Mpris::Mpris(Session& session, Application application, QObject* parent)
    : QObject(parent), session_(session), application_(std::move(application)) {
  // The adaptors are children of this object: ExportAdaptors finds them that way, and they are
  // deleted with it, so no pointer is kept.
  new MprisRoot(this);
  new MprisPlayer(this);
}

Mpris::~Mpris() {
  // The flag is set only at the end of a successful registerOn(); without it bus_ is still the
  // unconnected default and there is nothing to withdraw.
  if (registered_) {
    bus_.unregisterObject(QLatin1String(kPath));
    bus_.unregisterService(QLatin1String(kService));
  }
}

bool Mpris::registerOn(QDBusConnection bus) {
  if (!bus.isConnected()) return false;
  // The object goes up before the name, so a client that sees the name appear already finds the
  // object behind it. If the name is refused, the object is taken down again.
  if (!bus.registerObject(QLatin1String(kPath), this, QDBusConnection::ExportAdaptors))
    return false;
  if (!bus.registerService(QLatin1String(kService))) {
    bus.unregisterObject(QLatin1String(kPath));
    return false;
  }
  bus_ = bus;
  registered_ = true;
  // The starting point for refresh(): its first signal carries only what differs from the state at
  // registration.
  lastPlayer_ = playerProperties();
  return true;
}

// For example "a-1" has the bytes 61 2d 31 and gives "/org/velmora/station/s612d31". The leading
// "s" keeps the last path element from being empty, which D-Bus forbids, when the identifier is.
QDBusObjectPath Mpris::trackId(const QString& stationId) {
  // Object paths allow [A-Za-z0-9_] only: the identifier's bytes in hex.
  return QDBusObjectPath(QStringLiteral("/org/velmora/station/s") +
                         QString::fromLatin1(stationId.toUtf8().toHex()));
}

// The properties refresh() watches. The keys must match the Q_PROPERTY names of MprisPlayer, as
// clients look them up by name; fixed ones such as Rate and CanSeek are left out.
QVariantMap Mpris::playerProperties() const {
  return {{QStringLiteral("PlaybackStatus"), playbackStatus()},
          {QStringLiteral("Metadata"), metadata()},
          {QStringLiteral("Volume"), volume()},
          {QStringLiteral("CanGoNext"), canGoNext()},
          {QStringLiteral("CanGoPrevious"), canGoNext()},
          {QStringLiteral("CanPlay"), canPlay()},
          {QStringLiteral("CanPause"), canPlay()}};
}

void Mpris::raise() const {
  // Calling an empty std::function throws, so a callback that was not supplied makes the request
  // do nothing.
  if (application_.raise) application_.raise();
}

void Mpris::quit() const {
  if (application_.quit) application_.quit();
}

QString Mpris::playbackStatus() const {
  // Connecting and buffering count as playing: the listener asked for it.
  return session_.isPlaying() ? QStringLiteral("Playing") : QStringLiteral("Stopped");
}

QVariantMap Mpris::metadata() const {
  // The chosen station, which is the one that plays, if any.
  const StationRef station = session_.station();
  // MPRIS reserves this path for "no current track"; no other entry goes with it.
  if (!station)
    return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(QStringLiteral(
                                                  "/org/mpris/MediaPlayer2/TrackList/NoTrack")))}};
  const QString title = session_.title();
  // With an empty title the station's mainText stands as both title and artist.
  QVariantMap m{
      {QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId(station->stationId))},
      {QStringLiteral("xesam:title"), title.isEmpty() ? station->mainText : title},
      {QStringLiteral("xesam:artist"), QStringList{station->mainText}},
  };
  // The desktop shell fetches it: only a web address, never a local file.
  if (const QUrl art(station->thumbNail.trimmed(), QUrl::StrictMode); isWebAddress(art))
    m.insert(QStringLiteral("mpris:artUrl"), art.toString(QUrl::FullyEncoded));
  // The address is listed only during playback, so stopping can change Metadata as well as
  // PlaybackStatus, and one refresh() reports both.
  const auto player = session_.streamController().streamer();
  if (player && session_.isPlaying())
    m.insert(QStringLiteral("xesam:url"), player->url().toString());
  return m;
}

double Mpris::volume() const { return session_.volume(); }

void Mpris::setVolume(double volume) {
  session_.setVolume(volume);
  // Announces the change at once, with the volume read back from the session rather than the
  // argument.
  refresh();
}

// Depends on the list alone, not on the place in it, and therefore answers for CanGoPrevious too.
bool Mpris::canGoNext() const { return !session_.list().isEmpty(); }

bool Mpris::canPlay() const { return bool(session_.station()); }

bool Mpris::openUri(const QString& uri) {
  const QUrl url(uri, QUrl::StrictMode);
  // Addresses on the network only: a file or anything else is no station.
  if (!url.isValid() || url.host().isEmpty() ||
      !supportedUriSchemes().contains(url.scheme().toLower()))
    return false;
  session_.playAddress(url);
  return true;
}

// Both the list published to clients and the filter in openUri(): a scheme added here is
// advertised and accepted together.
QStringList Mpris::supportedUriSchemes() {
  return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mms"),
          QStringLiteral("mmsh")};
}

QStringList Mpris::supportedMimeTypes() {
  return {QStringLiteral("audio/mpeg"),          QStringLiteral("audio/aac"),
          QStringLiteral("audio/aacp"),          QStringLiteral("audio/ogg"),
          QStringLiteral("application/ogg"),     QStringLiteral("audio/opus"),
          QStringLiteral("audio/flac"),          QStringLiteral("audio/x-mpegurl"),
          QStringLiteral("audio/mpegurl"),       QStringLiteral("application/vnd.apple.mpegurl"),
          QStringLiteral("audio/x-scpls"),       QStringLiteral("video/x-ms-asf"),
          QStringLiteral("application/xspf+xml")};
}

void Mpris::refresh() {
  if (!registered_) return;
  const QVariantMap now = playerProperties();
  QVariantMap changed;
  // The key set is fixed, so walking the new map misses nothing. Metadata counts as one value: a
  // new title sends the whole map again.
  for (auto it = now.begin(); it != now.end(); ++it)
    if (lastPlayer_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  lastPlayer_ = now;
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(
      QLatin1String(kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("PropertiesChanged"));
  // The arguments are the interface, the changed values and the names of invalidated properties;
  // the last is empty because each change travels with its value.
  signal << QLatin1String(kPlayerInterface) << changed << QStringList();
  bus_.send(signal);
}

// org.mpris.MediaPlayer2

MprisRoot::MprisRoot(Mpris* mpris) : QDBusAbstractAdaptor(mpris), mpris_(mpris) {}

void MprisRoot::Raise() { mpris_->raise(); }
void MprisRoot::Quit() { mpris_->quit(); }

// org.mpris.MediaPlayer2.Player

MprisPlayer::MprisPlayer(Mpris* mpris) : QDBusAbstractAdaptor(mpris), mpris_(mpris) {}

// Unlike setVolume(), the playback slots do not call refresh(); the new state goes out with the
// next one.
void MprisPlayer::Play() { mpris_->session().play(); }

void MprisPlayer::Pause() { Stop(); }  // a live station does not wait

void MprisPlayer::Stop() { mpris_->session().stop(); }

void MprisPlayer::PlayPause() { mpris_->session().playPause(); }

void MprisPlayer::Next() { mpris_->session().playAdjacent(1); }

void MprisPlayer::Previous() { mpris_->session().playAdjacent(-1); }

// The result is dropped, so a refused address brings the caller no error.
void MprisPlayer::OpenUri(const QString& uri) { mpris_->openUri(uri); }

}  // namespace velmora
