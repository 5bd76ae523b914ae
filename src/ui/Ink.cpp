/*
 * Adapts a text colour to its background: legible() asks isDark() and contrast(), both built on
 * luminance(), and raises the HSL lightness step by step when the background is dark and the
 * contrast too low.
 */
#include "ui/Ink.h"

#include <algorithm>
#include <cmath>

namespace velmora::ink {
namespace {

qreal luminance(const QColor& c) {
  auto channel = [](qreal v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

// The limit falls between two mid greys: 123 of 255 gives about 0.198 and counts as dark, 124
// gives about 0.202 and does not.
bool isDark(const QColor& background) { return luminance(background) < 0.2; }

qreal contrast(const QColor& a, const QColor& b) {
  const qreal la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor legible(const QColor& color, const QColor& background) {
  if (!isDark(background) || color.alpha() == 0) return color;
  if (contrast(color, background) >= 4.5) return color;
  // Same hue and saturation, lighter until it reads (4.5:1, as for body text).
  float h, s, l, a;
  color.getHslF(&h, &s, &l, &a);
  QColor lifted = color;
  for (float light = std::max(l, 0.5f); light <= 1.0f; light += 0.05f) {
    lifted = QColor::fromHslF(h, s, std::min(light, 1.0f), a);
    if (contrast(lifted, background) >= 4.5) break;
  }
  return lifted;
}

}  // namespace velmora::ink
