#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "directory/StationObject.h"
#include "resolve/StationListFile.h"

namespace velmora {

class DataStore;
class OwnStations;

// The favourites and the listener's own stations out to a station list
// file, and such a file in: its entries with a directory station's id
// become favourites, the others stations of the listener's own. Main
// thread only; both run their directory requests one at a time, and end
// with one report (not when the transfer is deleted first).
class StationListTransfer : public QObject {
  Q_OBJECT

 public:
  StationListTransfer(DataStore& store, OwnStations& own, QObject* parent = nullptr);

  struct Exported {
    QByteArray bytes;
    int written = 0;
    QList<StationListSkip> left;  // what could not be written, and why
  };
  // Favourites are written with the stream that plays (asked of the
  // directory where it was not yet), own stations with their address.
  void exportStations(StationListFormat format, std::function<void(const Exported&)> done);

  struct Imported {
    QString error;  // the file could not be read: nothing was changed
    int favorites = 0;
    int own = 0;
    QList<StationListSkip> notAdded;
    int unlistedNotAdded = 0;
  };
  void importFile(const QString& path, std::function<void(const Imported&)> done);
  void importBytes(const QByteArray& bytes, std::function<void(const Imported&)> done);

  // What a listener reads after an import: what was added, what was not and why.
  static QString summary(const Imported& imported, QString* details);

 private:
  void exportNext();
  void importNext();
  void addOwn(const StationListEntry& entry);

  DataStore& store_;
  OwnStations& own_;
  StationListFormat format_ = StationListFormat::M3U8;
  StationList pendingExport_;
  QList<StationListEntry> written_;
  Exported exported_;
  std::function<void(const Exported&)> exportDone_;
  QList<StationListEntry> pendingImport_;
  Imported imported_;
  std::function<void(const Imported&)> importDone_;
};

}  // namespace velmora
