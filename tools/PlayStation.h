#pragma once

#include <QString>

#include <atomic>

namespace velmora::tools {

// Finds a station by name in the configured directory (first search match),
// plays it through the stream controller and prints each delegate event as
// "<seconds> <event>". Returns the exit status: 0 once it started playing.
int playStation(const QString& name, float volume, double seconds,
                const std::atomic<bool>& interrupted);

}  // namespace velmora::tools
