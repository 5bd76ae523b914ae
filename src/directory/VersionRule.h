#pragma once

#include <QString>

namespace velmora {

// Versions compare part by part as numbers, so 1.10 is newer than 1.9 and
// 2.0.1 newer than 2.0; missing parts count as 0 (1.6 equals 1.6.0). Each
// part is its leading digits; the text ends at the first part without any
// ("2.1-beta" is 2.1). A text that does not begin with a number is 0.
int compareVersions(const QString& a, const QString& b);

// Whether `latest` is newer than `running` and, when `skipped` is given,
// also newer than that.
bool isNewerVersion(const QString& latest, const QString& running, const QString* skipped);

}  // namespace velmora
