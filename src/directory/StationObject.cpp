/*
 * Compares station records by name and turns them into CBOR maps and back. encodeStations() goes
 * down through encode() to Stream::encode(), and decoding follows the same path up from the stored
 * value. Both directions spell out their keys, so a field added to one must be added to the other
 * under the same key or it is lost on the next load.
 */
#include "directory/StationObject.h"

#include <QCborArray>

#include "platform/KeyedArchive.h"

namespace velmora {

bool StationObject::isEqual(const StationObject* other) const {
  // Identity comes before the null test, so that a record without a name still equals itself.
  if (other == this) return true;
  if (!other || mainText.isNull() || other->mainText.isNull()) return false;
  return mainText == other->mainText;
}

bool containsEqual(const StationList& list, const StationObject* station) {
  // `station` must not be null; a null entry in the list is harmless, as isEqual() returns false
  // for it.
  for (const StationRef& s : list)
    if (station->isEqual(s.get())) return true;
  return false;
}

QCborValue StationObject::encode() const {
  using namespace KeyedArchive;
  QCborMap map = object("StationObject");
  putString(map, "stationGenre", stationGenre);
  putString(map, "stationId", stationId);
  putString(map, "desc", desc);
  putString(map, "nameForIndex", nameForIndex);
  putString(map, "websiteUrl", websiteUrl);
  // Absent streams are stored as null and an empty list as an empty array, so "not asked yet" is
  // still told from "has none" after a reload.
  if (streams) {
    QCborArray array;
    for (const StreamRef& s : *streams) array.append(s->encode());
    map.insert(QLatin1String("streams"), array);
  } else {
    map.insert(QLatin1String("streams"), QCborValue(nullptr));
  }
  putString(map, "locationDescription", locationDescription);
  map.insert(QLatin1String("numberOfPlays"), numberOfPlays);
  putString(map, "mainText", mainText);
  putString(map, "subText", subText);
  putString(map, "thumbnail", thumbNail);  // all lower case, unlike the property
  putString(map, "frequency", frequency);
  putString(map, "fullDescription", fullDescription);
  putString(map, "twitter", twitter);
  return map;
}

std::shared_ptr<StationObject> StationObject::decode(const QCborValue& value) {
  using namespace KeyedArchive;
  if (!isObject(value, "StationObject")) return nullptr;
  const QCborMap map = value.toMap();
  auto s = std::make_shared<StationObject>();
  s->stationGenre = getString(map, "stationGenre");
  s->stationId = getString(map, "stationId");
  s->desc = getString(map, "desc");
  s->nameForIndex = getString(map, "nameForIndex");
  s->websiteUrl = getString(map, "websiteUrl");
  const QCborValue streams = map.value(QLatin1String("streams"));
  // Null or a missing key leaves the streams absent. An element that is no Stream record is
  // dropped: three elements with one bad give two streams.
  if (streams.isArray()) {
    QList<StreamRef> list;
    for (const QCborValue& v : streams.toArray())
      if (StreamRef stream = Stream::decode(v)) list << stream;
    s->streams = list;
  }
  s->locationDescription = getString(map, "locationDescription");
  const QCborValue plays = map.value(QLatin1String("numberOfPlays"));
  s->numberOfPlays = plays.isInteger() ? qint32(plays.toInteger()) : 0;
  s->mainText = getString(map, "mainText");
  s->subText = getString(map, "subText");
  s->thumbNail = getString(map, "thumbnail");
  s->frequency = getString(map, "frequency");
  s->fullDescription = getString(map, "fullDescription");
  s->twitter = getString(map, "twitter");
  return s;
}

QCborValue encodeStations(const StationList& stations) {
  QCborArray array;
  for (const StationRef& s : stations) array.append(s->encode());
  return array;
}

std::optional<StationList> decodeStations(const QCborValue& value) {
  // An empty array is a valid list without stations; nullopt is kept for a value that is no such
  // list, which OwnStations::load() treats as unreadable.
  if (!value.isArray()) return std::nullopt;
  StationList list;
  for (const QCborValue& v : value.toArray()) {
    StationRef s = StationObject::decode(v);
    if (!s) return std::nullopt;  // not our list after all
    list << s;
  }
  return list;
}

}  // namespace velmora
