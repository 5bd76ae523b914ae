#pragma once

#include <chrono>
#include <cstdint>

namespace velmora {

// Milliseconds on the steady clock: for deadlines and "how long since",
// never for a time of day (the count starts at no fixed moment).
inline int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace velmora
