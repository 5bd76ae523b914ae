#pragma once

#include <QCborMap>
#include <QCborValue>
#include <QString>

#include <optional>

namespace velmora {

// The container Velmora's records are stored in: a CBOR tree in which every
// record is a map naming its class under "$class" and its fields under their
// keys, a null field is CBOR null and an absent one has no key. Written
// atomically (a temporary file, then a rename), so a crash or a full disk
// mid-write leaves the previous file intact.
namespace KeyedArchive {

inline constexpr char kClassKey[] = "$class";

// True once the whole file is on disk under `path`.
bool writeRoot(const QString& path, const QCborValue& root);
// The root object, or nothing when the file is missing, unreadable,
// truncated or not an archive of ours.
std::optional<QCborValue> readRoot(const QString& path);

QCborMap object(const char* className);
bool isObject(const QCborValue& value, const char* className);

// Field helpers: a null QString is written as null; reading gives a null
// QString for null, absent or a value of another kind.
void putString(QCborMap& map, const char* key, const QString& value);
QString getString(const QCborMap& map, const char* key);

}  // namespace KeyedArchive
}  // namespace velmora
