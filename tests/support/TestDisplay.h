// Test support for the GUI tests on the test display: where pictures to
// look at go, the dark palette they are taken in, and where the tray put
// Velmora's icon.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QList>
#include <QMap>
#include <QPalette>
#include <QProcess>
#include <QRect>
#include <QString>

namespace velmora::test {

// A dark desktop's palette, for the pictures and legibility checks.
inline QPalette darkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(43, 43, 43));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::AlternateBase, QColor(38, 38, 38));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  dark.setColor(QPalette::Button, QColor(55, 55, 55));
  dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  return dark;
}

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
