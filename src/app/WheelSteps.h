#pragma once

#include <algorithm>
#include <cstdlib>

namespace velmora {

// Turns the wheel over the tray icon into volume steps, one per notch.
// Hosts do not agree on the wheel's units. Qt (an XEmbed icon's wheel
// event) and Qt-based StatusNotifierItem hosts (KDE Plasma, LXQt) send
// angle units: 120 a notch, less at a time from a touchpad, positive
// upwards. GTK and Clutter hosts (GNOME Shell's AppIndicator extension,
// XFCE, waybar, taffybar) send their toolkit's scroll deltas: 1 a notch,
// positive downwards. No angle delta from a wheel is that small, so the size
// tells them apart. Small angle deltas add up to a notch; a change of
// direction starts afresh, so a touchpad's wobble at the turn does not step
// back.
class WheelSteps {
 public:
  static constexpr int kAngleNotch = 120;
  // Below this a host's delta counts notches (GTK, Clutter).
  static constexpr int kLargestNotchCount = 7;
  static constexpr int kMostSteps = 100;

  // Qt's wheel event: angle units, positive upwards. Returns the whole
  // notches completed, positive for louder.
  int addAngle(int delta) {
    if (delta == 0) return 0;
    if ((delta > 0) != (pending_ > 0) && pending_ != 0) pending_ = 0;
    pending_ += delta;
    const long long steps = pending_ / kAngleNotch;
    pending_ -= steps * kAngleNotch;
    return bounded(steps);
  }

  // A StatusNotifierItem host's Scroll delta, in whichever units it uses.
  int addHostDelta(int delta) {
    if (delta != 0 && std::abs(static_cast<long long>(delta)) <= kLargestNotchCount) {
      pending_ = 0;
      return -delta;
    }
    return addAngle(delta);
  }

 private:
  // A hostile host's delta is still no more than the whole range.
  static int bounded(long long steps) {
    return static_cast<int>(std::clamp<long long>(steps, -kMostSteps, kMostSteps));
  }

  long long pending_ = 0;
};

}  // namespace velmora
