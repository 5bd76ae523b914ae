// Test support for the GUI tests on the test display: where pictures to
// look at go, and where the tray put Velmora's icon.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QString>

namespace velmora::test {

// Where the tests leave pictures to look at.
inline QString artefact(const char* name) {
  const QString dir = QStringLiteral(VELMORA_TEST_STATE "/../artefacts");
  QDir().mkpath(dir);
  return QDir(dir).filePath(QLatin1String(name));
}

// Where the tray put the icon: its window ("panel"), which holds only it.
inline QRect trayIcon() {
  QProcess where;
  where.start(QStringLiteral("xdotool"),
              {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$"),
               QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")});
  if (!where.waitForFinished(5000)) return {};
  QMap<QString, int> g;
  for (const QByteArray& line : where.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> kv = line.split('=');
    if (kv.size() == 2) g[QString::fromLatin1(kv[0])] = kv[1].toInt();
  }
  return {g.value(QStringLiteral("X")), g.value(QStringLiteral("Y")),
          g.value(QStringLiteral("WIDTH")), g.value(QStringLiteral("HEIGHT"))};
}

}  // namespace velmora::test
