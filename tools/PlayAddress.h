#pragma once

#include <QString>

namespace velmora::tools {

// Plays one address through Velmora's player and prints every state change
// as "<seconds> state <n>". An address that played and then drops is
// reconnected the way the stream controller reconnects a station (same
// pauses, same five minutes, what was heard not heard again), each round
// printed as "<seconds> reconnecting <n>", and each new title the station
// announces as "<seconds> title <text>". Ends at a stop, Ctrl-C,
// `stopAfterMs` (0: no limit), or a failure it does not reconnect.
// Returns the exit status: 0 once it played.
struct PlayOptions {
  double keepAheadSeconds = 0;  // the audio held ahead to bridge drops (0: the server's burst)
  bool reconnect = true;        // a drop after playing is bridged, then reconnected
  // Records what plays into this folder (none when empty), each file
  // printed as "<seconds> recording <path>" when begun, and a recording
  // that stops by itself as "<seconds> recording-failed <why>".
  QString recordFolder;
};

int playAddress(const QString& address, bool web, float volume, double stopAfterMs,
                const PlayOptions& options = {});

}  // namespace velmora::tools
