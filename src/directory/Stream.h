#pragma once

#include <QCborValue>
#include <QString>

#include <memory>

namespace velmora {

// One stream of a station, as the directory describes it. Every field is
// optional: a null QString is absent, which differs from an empty one.
// No equality of its own: streams are compared by identity.
class Stream {
 public:
  QString streamId;
  QString format;
  QString status;
  QString url;

  // A web stream is a page to open in the web player, not audio to decode.
  bool isWebStream() const { return format == QLatin1String("web"); }

  // Stored as a "Stream" record: "streamId", "format", "status", "url".
  QCborValue encode() const;
  // Null when the value is not a Stream record.
  static std::shared_ptr<Stream> decode(const QCborValue& value);
};

using StreamRef = std::shared_ptr<Stream>;

}  // namespace velmora
