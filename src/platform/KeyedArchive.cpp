/*
 * Wraps a CBOR value in an outer map with a format name and a version number, and unwraps it only
 * if the format name and the root key are there. Records inside are maps too: object() starts one
 * with its class name and putString() adds fields, while isObject() and getString() check and read
 * them.
 */
#include "platform/KeyedArchive.h"

#include <QCborStreamReader>
#include <QFile>
#include <QSaveFile>

namespace velmora::KeyedArchive {
namespace {
constexpr char kFormatKey[] = "$archiver";
constexpr char kFormat[] = "VelmoraKeyedArchive";
constexpr char kVersionKey[] = "$version";
constexpr char kRootKey[] = "$top";
// Our files hold a last station and two station lists: far below this.
constexpr qint64 kLargestArchive = 32 * 1024 * 1024;
}  // namespace

bool writeRoot(const QString& path, const QCborValue& root) {
  QCborMap archive;
  archive.insert(QLatin1String(kFormatKey), QLatin1String(kFormat));
  archive.insert(QLatin1String(kVersionKey), 1);
  archive.insert(QLatin1String(kRootKey), root);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = QCborValue(archive).toCbor();
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

std::optional<QCborValue> readRoot(const QString& path) {
  QFile file(path);
  // The size is tested before readAll(), so an oversized file is never loaded.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestArchive) return std::nullopt;
  QCborParserError error;
  const QCborValue archive = QCborValue::fromCbor(file.readAll(), &error);
  if (error.error != QCborError::NoError || !archive.isMap()) return std::nullopt;
  const QCborMap map = archive.toMap();
  // A missing or non-string format gives an empty string and so fails the match; contains() tells
  // an absent root from one stored as null.
  if (map.value(QLatin1String(kFormatKey)).toString() != QLatin1String(kFormat) ||
      !map.contains(QLatin1String(kRootKey)))
    return std::nullopt;
  return map.value(QLatin1String(kRootKey));
}

QCborMap object(const char* className) {
  QCborMap map;
  map.insert(QLatin1String(kClassKey), QLatin1String(className));
  return map;
}

bool isObject(const QCborValue& value, const char* className) {
  return value.isMap() &&
         value.toMap().value(QLatin1String(kClassKey)).toString() == QLatin1String(className);
}

void putString(QCborMap& map, const char* key, const QString& value) {
  // Tests isNull(), not isEmpty(), so an empty string is still written as a string.
  map.insert(QLatin1String(key), value.isNull() ? QCborValue(nullptr) : QCborValue(value));
}

QString getString(const QCborMap& map, const char* key) {
  const QCborValue v = map.value(QLatin1String(key));
  return v.isString() ? v.toString() : QString();
}

}  // namespace velmora::KeyedArchive
