#pragma once

#include <QString>

namespace velmora::tools {

// Finds a station by name in the configured directory (first search match),
// plays it through the stream controller and prints each delegate event as
// "<seconds> <event>" until it ends, Ctrl-C or `stopAfterMs` (0: no limit).
// Returns the exit status: 0 once it started playing.
int playStation(const QString& name, float volume, double stopAfterMs);

}  // namespace velmora::tools
