#pragma once

#include <QMap>
#include <QString>

namespace velmora::test {

// The live streams the test fixture started (tests/services/velmora_services.py):
// Icecast mounts sine.mp3, sine.aac, sine.ogg, sine.opus, sine.flac.ogg, all a
// 440 Hz sine, and an HLS stream on a loopback HTTP server.
class TestStreams {
 public:
  // Null with `why` set when the services are not running; the caller fails
  // the test with that reason.
  static const TestStreams* get(QString* why);

  QString value(const QString& key) const { return values_.value(key); }
  QString icecastUrl() const { return value(QStringLiteral("ICECAST_URL")); }
  QString stream(const QString& mount) const { return icecastUrl() + QLatin1Char('/') + mount; }
  QString httpUrl() const { return value(QStringLiteral("HTTP_URL")); }
  QString httpRoot() const { return value(QStringLiteral("HTTP_ROOT")); }
  QString hlsUrl() const { return value(QStringLiteral("HLS_URL")); }
  // Sets the title of a mount's stream, as a station's encoder does.
  bool setTitle(const QString& mount, const QString& song) const {
    return setIcecastTitle(stream(mount), value(QStringLiteral("ICECAST_ADMIN_PASSWORD")), song);
  }
  // Through the admin interface of the Icecast serving `mountUrl`.
  static bool setIcecastTitle(const QString& mountUrl, const QString& adminPassword,
                              const QString& song);

 private:
  QMap<QString, QString> values_;
};

// For tests that play the live streams: the shared streams, plus a private
// PulseAudio this process plays into. Fails the test with the reason when
// either is missing.
class PulseServer;
// Threads of this process now.
int threadCount();
const TestStreams* streamsAndPulse(PulseServer& pulse);

}  // namespace velmora::test
