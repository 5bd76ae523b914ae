#pragma once

#include <QColor>

namespace velmora::ink {

// The window draws several texts in fixed colours chosen for a light
// background (dark grey table text, teal status words, black description).
// On a dark desktop palette those would vanish, so each fixed colour passes
// through here: unchanged on a light background, lifted to a legible
// lightness of the same hue on a dark one.

bool isDark(const QColor& background);
// `color` as drawn on `background`.
QColor legible(const QColor& color, const QColor& background);
// WCAG contrast ratio of two opaque colours (1 to 21).
qreal contrast(const QColor& a, const QColor& b);

}  // namespace velmora::ink
