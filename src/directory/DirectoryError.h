#pragma once

#include <QString>

namespace velmora {

// Why a directory request failed, as its caller needs to know: whether any
// answer came, and what the directory said.
struct DirectoryError {
  QString text;    // what went wrong: the directory's own words where it gave them
  int status = 0;  // the HTTP status; 0 when no answer came
  QString code;    // the directory's error code ("too_many_favorites"), where it gave one
  // No answer at all (no network, refused, timed out): worth another try
  // once the network is back.
  bool unreachable() const { return status == 0 && code.isEmpty(); }
  // A refusal another try will not change: a 4xx other than 401 (a login
  // mends it), 408 and 429 (later may work).
  bool refused() const {
    return (status >= 400 && status < 500 && status != 401 && status != 408 && status != 429) ||
           (status == 0 && !code.isEmpty());
  }
  // Callers that only show or pass on what went wrong take it as text.
  operator QString() const { return text; }  // NOLINT(google-explicit-constructor)
};

}  // namespace velmora
