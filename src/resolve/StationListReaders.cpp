/*
 * Takes station entries out of three playlist formats and hands them in list order to a Collector,
 * which decides what is kept; finish() is left to the caller. readM3u goes line by line and lets
 * the lines above an address describe it, while readPls gathers numbered keys and emits entries
 * only after all lines are read and sorted. readXspf walks the XML by depth and leaves each track
 * to readTrack; the two share one reader, so its position must agree with the depth count.
 */
#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>

#include "resolve/StationListReading.h"

namespace velmora::stationlist {
namespace {

bool startsWith(QStringView line, const char* prefix) {
  return line.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// "#EXTINF:-1 tvg-name="Jazz, Blues" tvg-logo="x",The Name": the name follows
// the first comma outside quotes. Attributes with an unclosed quote fall back
// to the first comma of all, so the name is not lost.
QString extinfName(QStringView info) {
  bool quoted = false;
  for (qsizetype i = 0; i < info.size(); ++i) {
    if (info[i] == QLatin1Char('"')) quoted = !quoted;
    if (info[i] == QLatin1Char(',') && !quoted) return info.mid(i + 1).toString();
  }
  // For `-1 logo="x,Radio One` the quote never closes, the loop finds nothing, and the comma after
  // x gives "Radio One".
  const qsizetype comma = info.indexOf(QLatin1Char(','));
  return comma < 0 ? QString() : info.mid(comma + 1).toString();
}

// An empty namespace passes, so files without xmlns are read; names match in any case, the
// namespace only exactly.
bool isXspf(const QXmlStreamReader& xml, const char* localName) {
  const QStringView ns = xml.namespaceUri();
  return xml.name().compare(QLatin1String(localName), Qt::CaseInsensitive) == 0 &&
         (ns.isEmpty() || ns == QLatin1String(kXspfNamespace));
}

// Reads one <track> whose start the reader has just passed, up to its end.
void readTrack(QXmlStreamReader& xml, Collector& out) {
  QStringList locations;
  QString title;
  QString id;
  QString genre;
  // Kept apart from `title` so that an empty first title still wins over a later one.
  bool haveTitle = false;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    // Each branch below consumes its child through the child's end tag, so an end seen here is the
    // track's own.
    if (token == QXmlStreamReader::EndElement) break;
    if (token != QXmlStreamReader::StartElement) continue;
    if (isXspf(xml, "location")) {
      locations.append(xml.readElementText(QXmlStreamReader::IncludeChildElements));
    } else if (isXspf(xml, "title") && !haveTitle) {
      title = xml.readElementText(QXmlStreamReader::IncludeChildElements);
      haveTitle = true;
    } else if (isXspf(xml, "identifier")) {
      const QString value = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
      // The first matching identifier wins. sizeof counts the closing NUL, hence the -1: 17 - 1 =
      // 16 characters are cut and "velmora-station:abc" leaves "abc".
      if (id.isEmpty() && startsWith(value, kXspfIdScheme))
        id = value.mid(qsizetype(sizeof(kXspfIdScheme)) - 1);
    } else if (isXspf(xml, "meta") &&
               xml.attributes().value(QLatin1String("rel")) == QLatin1String(kXspfGenreRel)) {
      genre = xml.readElementText(QXmlStreamReader::IncludeChildElements);
    } else {
      // <extension> and the like may hold anything, <track>s of their own too.
      xml.skipCurrentElement();
    }
  }
  if (xml.hasError()) return;
  out.add(locations, title, id, genre);
}

}  // namespace

void readM3u(const QString& text, Collector& out) {
  // What the lines above an address said about it; the next address takes it.
  QString name;
  QString id;
  QString genre;
  bool haveInfo = false;
  forEachLine(text, [&](QStringView line) {
    if (line.isEmpty()) return;
    if (line.startsWith(QLatin1Char('#'))) {
      if (startsWith(line, "#EXTINF:")) {
        // Two #EXTINF lines in a row: the first never got its address and is reported.
        if (haveInfo) out.addWithoutAddress(name);
        name = extinfName(line.mid(8));
        haveInfo = true;
      } else if (startsWith(line, kM3uIdMarker)) {
        id = line.mid(qsizetype(sizeof(kM3uIdMarker)) - 1).toString();
      } else if (startsWith(line, kM3uGenreMarker)) {
        genre = line.mid(qsizetype(sizeof(kM3uGenreMarker)) - 1).toString();
      }
      return;
    }
    out.add({line.toString()}, name, id, genre);
    name.clear();
    id.clear();
    genre.clear();
    haveInfo = false;
  });
  if (haveInfo) out.addWithoutAddress(name);
}

void readPls(const QString& text, Collector& out) {
  enum Field { File, Title, Id, Genre, FieldCount };
  struct Slot {
    qint64 number = 0;
    QString values[FieldCount];
    bool has[FieldCount] = {};
  };
  static const QRegularExpression key(QStringLiteral("^(file|title|velmoraid|velmoragenre)(\\d+)$"),
                                      QRegularExpression::CaseInsensitiveOption);
  // Slots are found by index, since append may move them; the indices in `latest` hold only until
  // the sort.
  QList<Slot> slots;
  // A number's latest slot: a key seen twice for one number starts another
  // entry rather than overwrite the first.
  QHash<qint64, qsizetype> latest;
  forEachLine(text, [&](QStringView line) {
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')) ||
        line.startsWith(QLatin1Char('[')))
      return;
    // Splits at the first equals sign only, so "File1=a?x=1" keeps the value "a?x=1".
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) return;
    const QRegularExpressionMatch m = key.match(line.left(eq).trimmed());
    if (!m.hasMatch()) return;
    const QString field = m.captured(1).toLower();
    const Field f = field == QLatin1String("file")        ? File
                    : field == QLatin1String("title")     ? Title
                    : field == QLatin1String("velmoraid") ? Id
                                                          : Genre;
    bool fits = false;
    qint64 number = m.captured(2).toLongLong(&fits);
    // A number too large for 64 bits sorts to the end instead of losing the entry.
    if (!fits) number = std::numeric_limits<qint64>::max();
    qsizetype at = latest.value(number, -1);
    // With File1=a, Title1=A, File1=b, the second File1 finds its field taken in slot 0 and opens
    // slot 1, which a later Title1 then joins.
    if (at < 0 || slots[at].has[f]) {
      at = slots.size();
      slots.append(Slot{number, {}, {}});
      latest.insert(number, at);
    }
    slots[at].values[f] = line.mid(eq + 1).trimmed().toString();
    slots[at].has[f] = true;
  });
  // The numbers are the list's order, whatever order the lines came in.
  std::stable_sort(slots.begin(), slots.end(),
                   [](const Slot& a, const Slot& b) { return a.number < b.number; });
  for (const Slot& s : slots) {
    if (s.has[File])
      out.add({s.values[File]}, s.values[Title], s.values[Id], s.values[Genre]);
    else
      out.addWithoutAddress(s.values[Title]);
  }
}

QString readXspf(const QByteArray& bytes, Collector& out) {
  // QXmlStreamReader fetches no external entity; internal ones are refused
  // below before any is used, and the limit is a second fence.
  QXmlStreamReader xml(bytes);
  xml.setEntityExpansionLimit(256);
  int depth = 0;
  bool inTrackList = false;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::DTD &&
        (!xml.entityDeclarations().isEmpty() || xml.text().contains(QLatin1String("<!ENTITY")))) {
      return QCoreApplication::translate(
          "StationListFile",
          "The XSPF playlist declares entities of its own, which Velmora does not read.");
    }
    if (token == QXmlStreamReader::EndElement) {
      --depth;
      // The end of trackList brings depth to 1; the end of an element inside it leaves at least 2
      // and keeps the flag.
      if (depth <= 1) inTrackList = false;
      continue;
    }
    if (token != QXmlStreamReader::StartElement) continue;
    ++depth;
    if (depth == 1 && !isXspf(xml, "playlist")) {
      if (xml.name().compare(QLatin1String("html"), Qt::CaseInsensitive) == 0)
        return QCoreApplication::translate("StationListFile",
                                           "The file is a web page, not a list of stations.");
      return QCoreApplication::translate("StationListFile",
                                         "The file is XML, but not an XSPF playlist.");
    }
    // Set anew for each child of the root, so tracks inside another child, such as extension, are
    // not read.
    if (depth == 2) inTrackList = isXspf(xml, "trackList");
    if (depth == 3 && inTrackList && isXspf(xml, "track")) {
      readTrack(xml, out);
      // readTrack has consumed the end tag, which this loop therefore never sees. Without the step
      // back the next track would be counted at depth 4 and missed.
      --depth;
    }
  }
  // Also catches errors met in readTrack, and a file that ends too early.
  if (xml.hasError()) {
    return QCoreApplication::translate("StationListFile",
                                       "The XSPF playlist is broken at line %1: %2")
        .arg(QString::number(xml.lineNumber()), xml.errorString());
  }
  // Empty means the XML was read to its end, even with no track found; finish() turns an empty
  // list into the error.
  return {};
}

}  // namespace velmora::stationlist
