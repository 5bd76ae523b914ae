#include "app/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace velmora::autostart {

QString entryPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/autostart/velmora.desktop");
}

bool isEnabled() {
  // A desktop may also switch an entry off inside it; that counts as off.
  QFile file(entryPath());
  if (!file.open(QIODevice::ReadOnly)) return false;
  static const QRegularExpression off(
      QStringLiteral("^\\s*(Hidden\\s*=\\s*true|X-GNOME-Autostart-enabled\\s*=\\s*false)\\s*$"),
      QRegularExpression::MultilineOption);
  return !off.match(QString::fromUtf8(file.readAll())).hasMatch();
}

QString execField(const QString& program) {
  // The desktop entry rules: reserved characters need the whole field in
  // double quotes, inside which " ` $ and \ are escaped with a backslash;
  // a literal % is always doubled.
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  QString field = program;
  field.replace(QLatin1Char('%'), QStringLiteral("%%"));
  bool quote = false;
  for (const QChar c : field) quote = quote || reserved.contains(c);
  if (!quote) return field;
  QString quoted;
  for (const QChar c : field) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
  }
  // The file's own string escapes come on top: a backslash is written twice.
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool setEnabled(bool enabled, const QString& program, QString* error) {
  const QString path = entryPath();
  if (!enabled) {
    if (!QFileInfo::exists(path) || QFile::remove(path)) return true;
    if (error) *error = QFile(path).errorString();
    return false;
  }
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    if (error) *error = QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath());
    return false;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Velmora\n"
                           "Comment=Internet radio in the tray\n"
                           "Exec=%1 --hidden\n"
                           "Icon=velmora\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n")
                           .arg(execField(program));
  file.write(text.toUtf8());
  if (file.commit()) return true;
  if (error) *error = file.errorString();
  return false;
}

}  // namespace velmora::autostart
