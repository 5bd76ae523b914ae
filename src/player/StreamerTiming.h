#pragma once

#include <cstdint>

namespace velmora {

// The waits of a player's start sequence; tests shorten them.
struct StreamerTiming {
  double openDeadlineSeconds = 40;  // an open running longer is aborted
  int64_t watchdogSeconds = 26;     // no buffer callback for this long stops the player
  double sliceSeconds = 0.25;       // watchdog wake-up interval
  double finalRunSeconds = 1.0;     // run loop after the watchdog ends
  // No packet for this long while the output has run dry: the stream has
  // stalled and the player fails. Long enough for a Wi-Fi hand-over or a
  // congested minute (the queued audio, a server's few-second burst, plays
  // meanwhile), far shorter than the watchdog, which only sees the output.
  double stallSeconds = 8;
  // A network read that brings nothing this long fails (the reader's view
  // of a stall, FFmpeg's rw_timeout).
  double readTimeoutSeconds = 10;
  // Nothing received this long while audio is still queued: the
  // connection is replaced at once (see StreamInput), well inside the lead
  // a server's burst gives (about 4 s at 128 kbit/s).
  double quietSeconds = 1.5;
};

}  // namespace velmora
