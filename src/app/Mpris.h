#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace velmora {

class Session;

// Velmora on the session bus as an MPRIS2 media player
// (org.mpris.MediaPlayer2.velmora), so media keys, the desktop's media
// widgets and playerctl reach it. Everything it says and does is the
// session's; `refresh()` sends PropertiesChanged for what changed since it
// last looked. Main thread only.
class Mpris : public QObject {
  Q_OBJECT

 public:
  static constexpr char kService[] = "org.mpris.MediaPlayer2.velmora";
  static constexpr char kPath[] = "/org/mpris/MediaPlayer2";

  // What the desktop may ask of the application beyond the playback.
  struct Application {
    std::function<void()> raise;
    std::function<void()> quit;
  };
  Mpris(Session& session, Application application, QObject* parent = nullptr);
  ~Mpris() override;
  // False when the bus is not there or the name is taken (another Velmora).
  bool registerOn(QDBusConnection bus);
  void refresh();

  Session& session() const { return session_; }
  void raise() const;
  void quit() const;
  // The player's properties as they are now.
  QVariantMap playerProperties() const;
  QString playbackStatus() const;
  QVariantMap metadata() const;
  double volume() const;
  void setVolume(double volume);
  bool canGoNext() const;
  bool canPlay() const;
  // Plays a stream or playlist address as a station of its own; false
  // when it is no address on the network.
  bool openUri(const QString& uri);

  static QStringList supportedUriSchemes();
  static QStringList supportedMimeTypes();
  // An object path naming a station, from its identifier.
  static QDBusObjectPath trackId(const QString& stationId);

 private:
  Session& session_;
  Application application_;
  QDBusConnection bus_ = QDBusConnection(QString());
  QVariantMap lastPlayer_;
  bool registered_ = false;
};

// org.mpris.MediaPlayer2
class MprisRoot : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ canQuit)
  Q_PROPERTY(bool CanRaise READ canRaise)
  Q_PROPERTY(bool HasTrackList READ hasTrackList)
  Q_PROPERTY(QString Identity READ identity)
  Q_PROPERTY(QString DesktopEntry READ desktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

 public:
  explicit MprisRoot(Mpris* mpris);
  bool canQuit() const { return true; }
  bool canRaise() const { return true; }
  bool hasTrackList() const { return false; }
  QString identity() const { return QStringLiteral("Velmora"); }
  QString desktopEntry() const { return QStringLiteral("velmora"); }
  QStringList supportedUriSchemes() const { return Mpris::supportedUriSchemes(); }
  QStringList supportedMimeTypes() const { return Mpris::supportedMimeTypes(); }

 public Q_SLOTS:
  void Raise();
  void Quit();

 private:
  Mpris* mpris_;
};

// org.mpris.MediaPlayer2.Player
class MprisPlayer : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
  Q_PROPERTY(double Rate READ rate WRITE setRate)
  Q_PROPERTY(double MinimumRate READ rate)
  Q_PROPERTY(double MaximumRate READ rate)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  Q_PROPERTY(double Volume READ volume WRITE setVolume)
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(bool CanGoNext READ canGoNext)
  Q_PROPERTY(bool CanGoPrevious READ canGoNext)
  Q_PROPERTY(bool CanPlay READ canPlay)
  Q_PROPERTY(bool CanPause READ canPlay)
  Q_PROPERTY(bool CanSeek READ canSeek)
  Q_PROPERTY(bool CanControl READ canControl)

 public:
  explicit MprisPlayer(Mpris* mpris);
  QString playbackStatus() const { return mpris_->playbackStatus(); }
  double rate() const { return 1.0; }
  void setRate(double) {}  // a live station plays at its own pace
  QVariantMap metadata() const { return mpris_->metadata(); }
  double volume() const { return mpris_->volume(); }
  void setVolume(double volume) { mpris_->setVolume(volume); }
  qlonglong position() const { return 0; }
  bool canGoNext() const { return mpris_->canGoNext(); }
  bool canPlay() const { return mpris_->canPlay(); }
  bool canSeek() const { return false; }
  bool canControl() const { return true; }

 public Q_SLOTS:
  void Play();
  void Pause();
  void Stop();
  void PlayPause();
  void Next();
  void Previous();
  void OpenUri(const QString& uri);
  void Seek(qlonglong) {}
  void SetPosition(const QDBusObjectPath&, qlonglong) {}

 Q_SIGNALS:
  void Seeked(qlonglong position);

 private:
  Mpris* mpris_;
};

}  // namespace velmora
