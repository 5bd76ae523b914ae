#pragma once

#include <QObject>
#include <QString>

#include "directory/StationObject.h"

namespace velmora {

// The stations the listener added by their address: kept in a file of
// their own beside the store's ("ownstations.dat"), never sent to the
// directory. Each is an ordinary station record without a directory id,
// whose one stream is the address given, so it plays, fails over,
// reconnects, records and shows titles as any other.
//
// Main thread only. Every change is written at once, atomically; a file
// that cannot be read is moved aside (never written over) and said so.
class OwnStations : public QObject {
  Q_OBJECT

 public:
  struct Fields {
    QString name;
    QString address;  // a stream, a playlist or a page that leads to one
    QString genre;    // optional
    QString cover;    // optional: an image's web address
  };

  // Reads `path`; empty: kept in memory only.
  explicit OwnStations(QString path, QObject* parent = nullptr);
  // "ownstations.dat" beside the store's files; empty without that folder.
  static QString defaultPath();

  const StationList& stations() const { return stations_; }
  // The listener's own station that `station` is: the record itself, or the
  // one with its address (a copy, as the last station played comes back
  // after a restart). Null for any other.
  StationRef find(const StationObject& station) const;
  bool contains(const StationObject& station) const { return bool(find(station)); }
  StationRef findByAddress(const QString& address) const;
  static QString addressOf(const StationObject& station);
  static Fields fieldsOf(const StationObject& station);

  // What is wrong with these fields for a new station (`editing` null) or
  // for `editing`: empty when nothing is. The texts are the listener's.
  QString problemWith(const Fields& fields, const StationRef& editing = nullptr) const;
  // Names are plain text on one line: control characters go, spaces are
  // joined, and the length is bounded.
  static QString cleanName(const QString& name);

  // Null when problemWith() says why. Added at the end. `adopt`: a station
  // played by its address, which becomes the one kept (filled in place, so
  // that what plays is the station kept).
  StationRef add(const Fields& fields, const StationRef& adopt = nullptr);
  // Changes the record in place (the windows show it): false when it is
  // not one of these or problemWith() objects.
  bool update(const StationRef& station, const Fields& fields);
  bool remove(const StationRef& station);

  // The stations whose name or genre has a word starting with each word of
  // `text`, ignoring case and accents; in the listener's order.
  StationList search(const QString& text) const;

  // Why the last write failed (the change is kept while Velmora runs), or
  // why the file could not be read and where it was moved; empty if neither.
  QString problem() const { return problem_; }

  static constexpr int kLongestName = 200;
  static constexpr int kLongestAddress = 2000;

 Q_SIGNALS:
  // Added, changed or removed (written or not).
  void changed();
  // A write failed, or the file read at start could not be: `message` says so.
  void problemFound(const QString& message);

 private:
  void load();
  bool save();
  static StationRef make(const Fields& fields);
  static void fill(StationObject& s, const Fields& fields);

  QString path_;  // empty: nothing written (none given, or an unreadable file stayed there)
  StationList stations_;
  QString problem_;
};

}  // namespace velmora
