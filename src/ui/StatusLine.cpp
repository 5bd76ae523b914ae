/*
 * Builds the status line from a station and a status text, and finds the cut at which it fits.
 * compose() lays down the beginning for its variant, then appendDescriptionAndStatus() adds the
 * part both variants share. fitted() calls compose() again with a growing cut and measures each
 * result. No line is kept between calls, so the caller passes station, colour and fonts each time.
 */
#include "ui/StatusLine.h"

#include <QApplication>
#include <QRegularExpression>

#include "directory/StationObject.h"

namespace velmora::statusline {
namespace {

// The description without its last `cut` characters, never splitting a
// character that takes two UTF-16 units.
QString shortened(const QString& desc, int cut) {
  // Ten units with a cut of 3 keep 7; if the seventh is the first half of a pair, 6 are kept. A
  // cut longer than the text gives a negative number, which becomes 0 below.
  qsizetype keep = desc.size() - cut;
  if (keep > 0 && desc.at(keep - 1).isHighSurrogate()) --keep;
  return desc.left(std::max<qsizetype>(keep, 0));
}

void appendDescriptionAndStatus(StyledText& line, const StationObject& station,
                                const QString& status, const QColor& color, int cut) {
  if (!station.desc.isNull()) {
    if (cut == 0)
      line.append(station.desc + QLatin1Char(' '));
    else
      line.append(shortened(station.desc, cut) + QStringLiteral("... "));
  }
  if (!status.isEmpty()) {
    if (!line.isEmpty()) line.append(QStringLiteral(", "));
    line.append(status, std::nullopt, color);
  }
}

}  // namespace

QFont systemFont(qreal designSize, bool bold) {
  QFont f = QApplication::font();
  // A font sized in pixels reports a point size of -1, hence the fallback of 10. With base 10,
  // design size 14 gives 10 * 14 / 13, about 10.8 points.
  const qreal base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
  f.setPointSizeF(base * designSize / 13.0);
  f.setBold(bold);
  return f;
}

Fonts Fonts::system() { return {systemFont(12, true), systemFont(14, true), systemFont(14)}; }

QColor playingColor() { return QColor::fromRgbF(0.11f, 0.40f, 0.46f); }
QColor bufferingColor() { return QColor::fromRgbF(0.11f, 0.50f, 0.56f); }
QColor connectingColor() { return QColor::fromRgbF(0.11f, 0.30f, 0.36f); }
QColor errorColor() { return QColor::fromRgbF(0.80f, 0.0f, 0.0f); }
QColor recordingColor() { return QColor::fromRgbF(0.72f, 0.12f, 0.11f); }

QString withSleepTimer(const QString& status, const QString& remaining) {
  if (remaining.isEmpty()) return status;
  const QString count =
      QCoreApplication::translate("velmora::statusline", "sleep timer %1").arg(remaining);
  return status.trimmed().isEmpty() ? count : status + QStringLiteral(" · ") + count;
}

StyledText compose(Variant variant, const StationObject& station, const QString& status,
                   const QColor& color, int cut, const Fonts& fonts) {
  StyledText line;
  const bool hasFrequency = !station.frequency.isEmpty();
  if (variant == Variant::Window) {
    if (hasFrequency) line.append(station.frequency + QStringLiteral("  "), fonts.windowFrequency);
  } else {
    line.append(station.mainText + QStringLiteral(" - "), fonts.panelName);
    if (hasFrequency) {
      static const QRegularExpression notDigitOrDot(QStringLiteral("[^0-9.]"));
      // "98.5 FM" becomes "98.5", so a station called "Radio 98.5" does not show its frequency
      // twice.
      const QString digits = QString(station.frequency).remove(notDigitOrDot);
      // A frequency without digits is never "in the name".
      if (digits.isEmpty() || !station.mainText.contains(digits, Qt::CaseSensitive))
        line.append(station.frequency + QStringLiteral("  "), fonts.panelFrequency);
    }
  }
  appendDescriptionAndStatus(line, station, status, color, cut);
  return line;
}

StyledText fitted(Variant variant, const StationObject& station, const QString& status,
                  const QColor& color, int cut, std::optional<qreal> fieldWidth,
                  const QFont& fieldFont, const Fonts& fonts) {
  // Without a field the limit is negative, so the description is cut as far as the loop allows.
  const qreal limit = fieldWidth.value_or(0) - (variant == Variant::Window ? 90 : 40);
  for (;;) {
    StyledText line = compose(variant, station, status, color, cut, fonts);
    if (station.desc.isNull()) return line;
    // The cut never passes the description's length, so the loop ends: from 0, ten characters
    // allow cuts of 3, 6 and 9, and then the line is returned even if it is still too wide.
    if (line.width(fieldFont) > limit && cut + 3 <= station.desc.size()) {
      cut += 3;
      continue;
    }
    return line;
  }
}

}  // namespace velmora::statusline
