#pragma once

// The parts of reading a station list that the three formats share; used by
// the StationList*.cpp files only.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include "resolve/StationListFile.h"

namespace velmora::stationlist {

// One line of plain text: control and bidi characters out, white space
// collapsed, at most `maxLength` UTF-16 units (a surrogate pair is never cut).
QString plainText(const QString& text, int maxLength);

// The id when Velmora would accept it, else empty.
QString acceptedId(const QString& text);

// Marker prefixes and names shared by the writer and the readers.
inline constexpr char kM3uIdMarker[] = "#EXTVELMORA-ID:";
inline constexpr char kM3uGenreMarker[] = "#EXTGENRE:";
inline constexpr char kXspfIdScheme[] = "velmora-station:";
inline constexpr char kXspfGenreRel[] = "velmora:genre";
inline constexpr char kXspfNamespace[] = "http://xspf.org/ns/0/";

// Calls `line` with each line of `text`, trimmed; LF, CR LF and a lone CR all
// end a line.
template <typename F>
void forEachLine(const QString& text, F&& line) {
  qsizetype start = 0;
  const qsizetype n = text.size();
  while (start <= n) {
    qsizetype end = start;
    while (end < n && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r')) ++end;
    line(QStringView(text).mid(start, end - start).trimmed());
    if (end >= n) break;
    start =
        end + ((text[end] == QLatin1Char('\r') && end + 1 < n && text[end + 1] == QLatin1Char('\n'))
                   ? 2
                   : 1);
  }
}

// Takes the entries a reader finds, in list order, and applies the rules
// every format shares: which addresses are stations, duplicates, bounds.
class Collector {
 public:
  // `addresses`: the entry's candidates, the first that is a station wins.
  void add(const QStringList& addresses, const QString& name, const QString& id,
           const QString& genre);
  // A name, or other trace of an entry, with no address at all.
  void addWithoutAddress(const QString& name);

  // Turns what was collected into the result; an empty list is an error.
  StationListRead finish();

 private:
  enum class Reason { LocalFile, NotWeb, Broken, TooLong, Duplicate, NoAddress, TooMany };
  static QString reasonText(Reason reason);
  // True when `address` is a station's; `key` is then what duplicates are
  // found by, else `reason` says why not.
  static bool check(const QString& address, Reason* reason, QString* key);
  void skip(const QString& text, Reason reason);

  StationListRead read_;
  QSet<QString> addressKeys_;
  QSet<QString> ids_;
};

void readM3u(const QString& text, Collector& out);
void readPls(const QString& text, Collector& out);
// Returns an error message when the file cannot be read as XSPF at all.
QString readXspf(const QByteArray& bytes, Collector& out);

}  // namespace velmora::stationlist
