// Test support: an Icecast of one test's own (tests/services/velmora_services.py).
#pragma once

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "TestServices.h"

namespace velmora::test {

// A private Icecast with one MP3 mount (the 440 Hz sine) and its admin
// interface, for a test that changes what the mount says; stopped with it.
class PrivateIcecast {
 public:
  bool start(QString* why) {
    const QString out = run({QStringLiteral("start-single"), state_.path()});
    url_ = out.trimmed();
    QFile conf(state_.filePath(QStringLiteral("icecast.xml")));
    conf.open(QIODevice::ReadOnly);
    password_ = QRegularExpression(QStringLiteral("<admin-password>([^<]+)"))
                    .match(QString::fromUtf8(conf.readAll()))
                    .captured(1);
    if (!url_.startsWith(QLatin1String("http://")) || password_.isEmpty()) {
      *why = QStringLiteral("no Icecast: ") + out;
      return false;
    }
    return true;
  }
  ~PrivateIcecast() { stop(); }
  // Takes the station off the air: its listeners drop, new ones are refused.
  void stop() {
    if (!url_.isEmpty() && !stopped_) run({QStringLiteral("stop"), state_.path()});
    stopped_ = true;
  }
  QString url() const { return url_; }
  QString adminPassword() const { return password_; }
  QString statePath() const { return state_.path(); }

  // The mount's title, as a station's encoder sets it.
  bool setTitle(const QString& song) { return TestStreams::setIcecastTitle(url_, password_, song); }

 private:
  QString run(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("python3"),
            QStringList{QStringLiteral(VELMORA_SOURCE_DIR "/tests/services/velmora_services.py")} +
                args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  }

  QTemporaryDir state_;
  QString url_;
  QString password_;
  bool stopped_ = false;
};

}  // namespace velmora::test
