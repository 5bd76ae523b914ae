#pragma once

#include <QString>

namespace velmora {

// One stream of a station, as the directory describes it. Every field is
// optional: a null QString is absent, which differs from an empty one.
class Stream {
 public:
  QString streamId;
  QString format;
  QString status;
  QString url;

  // A web stream is a page to open in the web player, not audio to decode.
  bool isWebStream() const { return format == QLatin1String("web"); }
};

}  // namespace velmora
