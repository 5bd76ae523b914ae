/*
 * Writes a stream's four texts into a map tagged "Stream" and reads them back under the same keys.
 */
#include "directory/Stream.h"

#include "platform/KeyedArchive.h"

namespace velmora {

QCborValue Stream::encode() const {
  using namespace KeyedArchive;
  QCborMap map = object("Stream");
  putString(map, "streamId", streamId);
  putString(map, "format", format);
  putString(map, "status", status);
  putString(map, "url", url);
  return map;
}

std::shared_ptr<Stream> Stream::decode(const QCborValue& value) {
  using namespace KeyedArchive;
  // The tag is checked before any field is read; StationObject::decode() leaves out a stream that
  // comes back null.
  if (!isObject(value, "Stream")) return nullptr;
  const QCborMap map = value.toMap();
  auto s = std::make_shared<Stream>();
  s->streamId = getString(map, "streamId");
  s->format = getString(map, "format");
  s->status = getString(map, "status");
  s->url = getString(map, "url");
  return s;
}

}  // namespace velmora
