#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace velmora {

// Station lists the listener exports and imports: M3U8, PLS and XSPF files,
// written by Velmora or by other players. Pure functions over bytes; the
// caller reads and writes the file and decides what to do with the entries.

struct StationListEntry {
  QString name;       // plain text, may be empty (the caller names it after the address)
  QString address;    // absolute http, https, mms, mmsh, mmst, rtsp or rtmp URL
  QString stationId;  // the directory's station id; empty for a station of the listener's own
  QString genre;      // plain text, may be empty

  friend bool operator==(const StationListEntry&, const StationListEntry&) = default;
};

enum class StationListFormat { M3U8, PLS, XSPF };

// Without the dot: "m3u8", "pls", "xspf".
QString stationListExtension(StationListFormat format);

// Always UTF-8. Velmora's own fields ride on markers other players skip:
//   M3U8: "#EXTVELMORA-ID:<id>" and "#EXTGENRE:<genre>" after the #EXTINF line
//   PLS:  VelmoraIdN= and VelmoraGenreN= beside FileN= and TitleN=
//   XSPF: <identifier>velmora-station:<id></identifier> and <meta rel="velmora:genre">
// Names and genres are written on one line, without control characters; an id
// that Velmora would not read back is left out, and so is an entry without an
// address.
QByteArray writeStationList(const QList<StationListEntry>& entries, StationListFormat format);

// What reading refuses or cuts. A file over kMaxBytes is refused whole; of a
// longer list the first kMaxEntries stations are imported and the rest are
// skipped, each with its reason.
struct StationListLimits {
  static constexpr qsizetype kMaxBytes = 4 * 1024 * 1024;
  static constexpr int kMaxEntries = 10000;
  static constexpr int kMaxAddressLength = 2000;
  static constexpr int kMaxNameLength = 200;
  static constexpr int kMaxGenreLength = 100;
  static constexpr int kMaxIdLength = 64;
  static constexpr int kMaxSkipTextLength = 80;
  // Skips listed one by one; any more are only counted.
  static constexpr int kMaxListedSkips = 1000;
};

struct StationListSkip {
  QString text;    // the entry's address as found (its name when it has none), shortened
  QString reason;  // a short, translated text for the listener
};

struct StationListRead {
  // Empty when the file was read. Otherwise entries is empty, and skipped
  // says why when the file held entries but none that could be imported.
  QString error;
  // File order. An address seen before (scheme and host in any case) or a
  // station id seen before is skipped.
  QList<StationListEntry> entries;
  QList<StationListSkip> skipped;  // file order (PLS: by entry number)
  int unlistedSkips = 0;           // skipped beyond kMaxListedSkips

  bool ok() const { return error.isEmpty(); }
};

// Reads an M3U, M3U8, PLS or XSPF file. The content alone decides the format
// and the text encoding: files are often misnamed, and the content always says.
// UTF-8 (a BOM is skipped) or UTF-16 with its BOM; other text is CP1252, which
// is Latin-1 wherever Latin-1 is printable. XSPF is decoded as its XML
// declaration says.
StationListRead readStationList(const QByteArray& bytes);

}  // namespace velmora
