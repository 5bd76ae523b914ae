#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

#include "ui/StyledText.h"

namespace velmora {

class StationObject;

// The one-line station status: frequency, description and playback status
// as styled runs, shortened three characters of description at a time until
// it fits its field. The main window and the tray's drop-down panel each
// have a variant.
namespace statusline {

enum class Variant {
  Window,  // frequency, description, status; fits the field minus 90
  Panel,   // the name first, the frequency only when the name lacks it; minus 40
};

// The fonts the runs name. Sizes are given as the design's points, where 13
// is the desktop's ordinary text, and scaled to the desktop's font size.
struct Fonts {
  QFont windowFrequency;  // bold, 12
  QFont panelName;        // bold, 14
  QFont panelFrequency;   // 14
  // From the application's font as it is now.
  static Fonts system();
};

// The desktop's font at a design size (13 = the ordinary size), optionally bold.
QFont systemFont(qreal designSize, bool bold = false);

// Status colours (device RGB).
QColor playingColor();     // 0.11, 0.40, 0.46
QColor bufferingColor();   // 0.11, 0.50, 0.56 (the window's)
QColor connectingColor();  // 0.11, 0.30, 0.36, also the stopped colour
QColor errorColor();       // 0.80, 0, 0
QColor recordingColor();   // 0.72, 0.12, 0.11

// The status with the sleep timer's count ("playing now · sleep timer
// 29:59"), or the count alone where there is no status; `remaining` empty
// (the timer is off): the status as it is.
QString withSleepTimer(const QString& status, const QString& remaining);

// The line for one cut (characters removed from the end of the description).
StyledText compose(Variant variant, const StationObject& station, const QString& status,
                   const QColor& color, int cut, const Fonts& fonts);

// The composed line, shortened until it is no wider than the field's width
// less the variant's margin. `fieldWidth` absent: the field does not exist
// (its width counts as 0). Runs without a font are measured in `fieldFont`.
StyledText fitted(Variant variant, const StationObject& station, const QString& status,
                  const QColor& color, int cut, std::optional<qreal> fieldWidth,
                  const QFont& fieldFont, const Fonts& fonts);

}  // namespace statusline
}  // namespace velmora
