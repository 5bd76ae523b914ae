/*
 * Reads the leading numbers of each version text into a list and compares the lists position by
 * position, the first difference deciding; the newer-than test builds on that comparison.
 */
#include "directory/VersionRule.h"

#include <QList>

#include <algorithm>

namespace velmora {
namespace {

QList<quint64> parts(const QString& text) {
  QList<quint64> out;
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  while (i < text.size() && text[i].isDigit()) {
    quint64 value = 0;
    while (i < text.size() && text[i].isDigit()) {
      // Clamped: a part of absurd length still compares, and never wraps.
      value = std::min<quint64>(value * 10 + quint64(text[i].digitValue()), 1'000'000'000'000ULL);
      ++i;
    }
    out << value;
    // The dot is stepped over only when a digit follows it, so "2." and "2.x" both give just 2.
    if (i + 1 < text.size() && text[i] == QLatin1Char('.') && text[i + 1].isDigit())
      ++i;
    else
      break;
  }
  return out;
}

}  // namespace

int compareVersions(const QString& a, const QString& b) {
  const QList<quint64> x = parts(a);
  const QList<quint64> y = parts(b);
  for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
    // value(i) gives 0 past a list's end: 1.6 against 1.6.0 compares 0 with 0.
    const quint64 p = x.value(i);
    const quint64 q = y.value(i);
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

bool isNewerVersion(const QString& latest, const QString& running, const QString* skipped) {
  if (compareVersions(latest, running) <= 0) return false;
  return !skipped || compareVersions(latest, *skipped) > 0;
}

}  // namespace velmora
