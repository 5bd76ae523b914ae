#pragma once

#include <QByteArray>

#include <algorithm>

namespace velmora {

// Turns the wheel over the tray icon into volume steps, one per notch.
// Hosts do not agree on the wheel's units: Qt (an XEmbed icon's wheel
// event) and KDE Plasma's StatusNotifierItem host send angle units, 120 a
// notch and less at a time from a touchpad, positive upwards; GNOME Shell's
// AppIndicator extension sends Clutter's scroll deltas, 1 a notch, positive
// downwards. Small deltas add up to a notch; a change of direction starts
// afresh, so a touchpad's wobble at the turn does not step back.
class WheelSteps {
 public:
  struct Units {
    int perNotch = 120;
    bool upIsPositive = true;
  };
  static constexpr Units kAngle{120, true};
  static constexpr Units kClutter{1, false};

  // The units of the StatusNotifierItem host of this desktop, as
  // XDG_CURRENT_DESKTOP names it ("ubuntu:GNOME", "KDE", ...).
  static Units hostUnits(const QByteArray& currentDesktop) {
    for (const QByteArray& name : currentDesktop.split(':'))
      if (name.compare("GNOME", Qt::CaseInsensitive) == 0) return kClutter;
    return kAngle;
  }

  static constexpr long long kMostSteps = 100;

  explicit WheelSteps(Units units = kAngle) : units_(units) {}

  // The whole notches (positive: louder) that `delta` completes.
  int add(int delta) {
    if (delta == 0 || units_.perNotch <= 0) return 0;
    const long long up = units_.upIsPositive ? delta : -static_cast<long long>(delta);
    if ((up > 0) != (pending_ > 0) && pending_ != 0) pending_ = 0;
    pending_ += up;
    const long long steps = pending_ / units_.perNotch;
    pending_ -= steps * units_.perNotch;
    // A hostile host's delta is still no more than the whole range.
    return static_cast<int>(std::clamp(steps, -kMostSteps, kMostSteps));
  }

 private:
  Units units_;
  long long pending_ = 0;
};

}  // namespace velmora
