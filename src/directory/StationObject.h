#pragma once

#include <QCborValue>
#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

#include "directory/Stream.h"

namespace velmora {

// One station as the directory describes it and the windows show it.
// Records are shared by reference between the store's lists, the windows
// and the player. Every text field is optional (null QString = absent).
class StationObject {
 public:
  QString mainText;  // the name, and the record's identity
  QString subText;
  QString stationGenre;
  QString desc;
  QString fullDescription;
  QString stationId;
  QString websiteUrl;
  QString twitter;
  QString frequency;
  QString locationDescription;
  QString thumbNail;
  // Absent until the details request filled it; empty when it held none.
  std::optional<QList<StreamRef>> streams;
  QString nameForIndex;
  qint32 numberOfPlays = 0;

  // Same instance, or both named and the names equal exactly. Two records
  // without a name are equal only to themselves.
  bool isEqual(const StationObject* other) const;

  QCborValue encode() const;
  // Null when the value is not a StationObject record.
  static std::shared_ptr<StationObject> decode(const QCborValue& value);
};

using StationRef = std::shared_ptr<StationObject>;
using StationList = QList<StationRef>;

// Lists of records as stored: an array of StationObject records.
QCborValue encodeStations(const StationList& stations);
std::optional<StationList> decodeStations(const QCborValue& value);
bool containsEqual(const StationList& list, const StationObject* station);

}  // namespace velmora

Q_DECLARE_METATYPE(velmora::StationList)
