/*
 * Turns a list of stations into the bytes of an M3U8, PLS or XSPF file, and reads such bytes back.
 * Reading runs through a size check, decoding and tests of the content, which either refuse the
 * bytes with a translated message or choose a format reader; that reader fills a Collector, whose
 * finish() makes the result. Writing goes to one function per format, which cleans names, genres
 * and addresses with oneLine and ids with acceptedId, so that a value cannot spill onto a second
 * line.
 */
#include "resolve/StationListFile.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QXmlStreamWriter>

#include <limits>

#include "resolve/PlaylistParsers.h"
#include "resolve/StationListReading.h"

namespace velmora {
namespace {

using namespace stationlist;

constexpr int kUnbounded = std::numeric_limits<int>::max();

// Windows players wrote CP1252, which Latin-1 shares but for 0x80-0x9F: there
// it has the euro sign and typographic quotes where Latin-1 has controls.
QString fromWindows1252(QByteArrayView bytes) {
  static constexpr char16_t k80To9F[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  QString out(bytes.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    // Where char is signed, a byte such as 0x93 would be negative and miss the range test without
    // this cast.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[i] = QChar(b >= 0x80 && b < 0xA0 ? k80To9F[b - 0x80] : char16_t(b));
  }
  return out;
}

QString decodeText(QByteArrayView bytes) {
  if (bytes.startsWith("\xFF\xFE")) return QStringDecoder(QStringConverter::Utf16LE)(bytes);
  if (bytes.startsWith("\xFE\xFF")) return QStringDecoder(QStringConverter::Utf16BE)(bytes);
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // The decoder's result is lazy: storing it as a QString is what runs it, so hasError() means
  // something only after this line.
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  // One invalid sequence is enough to read the whole text as CP1252: 43 61 66 E9 fails as UTF-8
  // and becomes "Café".
  return fromWindows1252(bytes);
}

// A name may carry a stray control character or two; a file that is one in
// ten from its start is not text at all.
bool looksBinary(const QString& text) {
  const qsizetype sample = qMin<qsizetype>(text.size(), 8192);
  qsizetype controls = 0;
  for (qsizetype i = 0; i < sample; ++i) {
    const char16_t c = text[i].unicode();
    const bool space = c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
    if ((c < 0x20 && !space) || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD) ++controls;
  }
  // Both tests must hold. The floor of 16 spares short files: 12 controls in 100 characters still
  // pass as text, while a full sample of 8192 needs 820.
  return controls >= 16 && controls * 10 > sample;
}

// Tests the very start only, so the caller passes trimmed text. A page that opens with an XML
// declaration gets past this and is refused by readXspf at its html root.
bool looksLikeHtml(QStringView text) {
  return text.startsWith(QLatin1String("<!doctype html"), Qt::CaseInsensitive) ||
         text.startsWith(QLatin1String("<html"), Qt::CaseInsensitive);
}

// PLS when its header comes first, or when any line is a FileN= key;
// everything else is read as M3U, the loosest of the three.
bool isPls(const QString& text) {
  bool first = true;
  bool pls = false;
  forEachLine(text, [&](QStringView line) {
    // forEachLine cannot be stopped early, so once `pls` is set the later lines must leave here;
    // otherwise one such as "file9" without an equals sign would set it back to false.
    if (pls || line.isEmpty() || line.startsWith(QLatin1Char(';'))) return;
    if (first && line.compare(QLatin1String("[playlist]"), Qt::CaseInsensitive) == 0) pls = true;
    if (!line.startsWith(QLatin1Char('#'))) first = false;
    if (!line.startsWith(QLatin1String("file"), Qt::CaseInsensitive)) return;
    // Starts after the four letters of "file". "File12 = x" moves to 6, then over the space, and
    // finds the equals sign; "files/a.mp3" has no digit at 4 and does not count.
    qsizetype i = 4;
    while (i < line.size() && line[i].isDigit()) ++i;
    if (i == 4) return;
    while (i < line.size() && line[i].isSpace()) ++i;
    pls = i < line.size() && line[i] == QLatin1Char('=');
  });
  return pls;
}

StationListRead failure(const QString& error) {
  StationListRead read;
  read.error = error;
  return read;
}

// Names, genres and addresses go on one line of their own in every format.
QString oneLine(const QString& text) { return plainText(text, kUnbounded); }

QByteArray writeM3u8(const QList<StationListEntry>& entries) {
  QString out = QStringLiteral("#EXTM3U\n");
  for (const StationListEntry& e : entries) {
    const QString address = oneLine(e.address);
    if (address.isEmpty()) continue;
    // -1 is the customary length for an endless stream. extinfName cuts at the first comma, the
    // one written here, so commas within the name survive.
    out += QLatin1String("#EXTINF:-1,") + oneLine(e.name) + QLatin1Char('\n');
    const QString genre = oneLine(e.genre);
    if (!genre.isEmpty()) out += QLatin1String(kM3uGenreMarker) + genre + QLatin1Char('\n');
    const QString id = acceptedId(e.stationId);
    if (!id.isEmpty()) out += QLatin1String(kM3uIdMarker) + id + QLatin1Char('\n');
    // Comes last, since readM3u gives the name, genre and id gathered so far to the next address
    // line.
    out += address + QLatin1Char('\n');
  }
  return out.toUtf8();
}

QByteArray writePls(const QList<StationListEntry>& entries) {
  QString out = QStringLiteral("[playlist]\n");
  int n = 0;
  for (const StationListEntry& e : entries) {
    const QString address = oneLine(e.address);
    if (address.isEmpty()) continue;
    // Counts only entries that are written, so the numbers have no gaps: of three entries with no
    // address in the second, the third becomes File2 and NumberOfEntries is 2.
    const QString k = QString::number(++n);
    out += QLatin1String("File") + k + QLatin1Char('=') + address + QLatin1Char('\n');
    out += QLatin1String("Title") + k + QLatin1Char('=') + oneLine(e.name) + QLatin1Char('\n');
    out += QLatin1String("Length") + k + QLatin1String("=-1\n");
    const QString id = acceptedId(e.stationId);
    if (!id.isEmpty())
      out += QLatin1String("VelmoraId") + k + QLatin1Char('=') + id + QLatin1Char('\n');
    const QString genre = oneLine(e.genre);
    if (!genre.isEmpty())
      out += QLatin1String("VelmoraGenre") + k + QLatin1Char('=') + genre + QLatin1Char('\n');
  }
  out += QLatin1String("NumberOfEntries=") + QString::number(n) + QLatin1Char('\n');
  out += QLatin1String("Version=2\n");
  return out.toUtf8();
}

QByteArray writeXspf(const QList<StationListEntry>& entries) {
  QByteArray bytes;
  QXmlStreamWriter xml(&bytes);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  // Must precede the first element, which then carries the declaration; without it the writer
  // would invent prefixes for the elements.
  xml.writeDefaultNamespace(QLatin1String(kXspfNamespace));
  xml.writeStartElement(QLatin1String(kXspfNamespace), QStringLiteral("playlist"));
  xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
  xml.writeStartElement(QLatin1String(kXspfNamespace), QStringLiteral("trackList"));
  for (const StationListEntry& e : entries) {
    // Control characters are not allowed in XML at all, escaped or not.
    const QString address = oneLine(e.address);
    if (address.isEmpty()) continue;
    xml.writeStartElement(QLatin1String(kXspfNamespace), QStringLiteral("track"));
    xml.writeTextElement(QLatin1String(kXspfNamespace), QStringLiteral("location"), address);
    const QString name = oneLine(e.name);
    if (!name.isEmpty())
      xml.writeTextElement(QLatin1String(kXspfNamespace), QStringLiteral("title"), name);
    const QString id = acceptedId(e.stationId);
    if (!id.isEmpty())
      xml.writeTextElement(QLatin1String(kXspfNamespace), QStringLiteral("identifier"),
                           QLatin1String(kXspfIdScheme) + id);
    const QString genre = oneLine(e.genre);
    if (!genre.isEmpty()) {
      xml.writeStartElement(QLatin1String(kXspfNamespace), QStringLiteral("meta"));
      xml.writeAttribute(QStringLiteral("rel"), QLatin1String(kXspfGenreRel));
      xml.writeCharacters(genre);
      xml.writeEndElement();
    }
    xml.writeEndElement();
  }
  xml.writeEndDocument();
  return bytes;
}

}  // namespace

QString stationListExtension(StationListFormat format) {
  switch (format) {
    case StationListFormat::M3U8:
      return QStringLiteral("m3u8");
    case StationListFormat::PLS:
      return QStringLiteral("pls");
    case StationListFormat::XSPF:
      return QStringLiteral("xspf");
  }
  return {};
}

QByteArray writeStationList(const QList<StationListEntry>& entries, StationListFormat format) {
  switch (format) {
    case StationListFormat::M3U8:
      return writeM3u8(entries);
    case StationListFormat::PLS:
      return writePls(entries);
    case StationListFormat::XSPF:
      return writeXspf(entries);
  }
  return {};
}

StationListRead readStationList(const QByteArray& bytes) {
  if (bytes.size() > StationListLimits::kMaxBytes) {
    return failure(
        QCoreApplication::translate(
            "StationListFile", "The file is larger than %1 MB, too large for a list of stations.")
            .arg(StationListLimits::kMaxBytes / (1024 * 1024)));
  }
  const QString text = decodeText(bytes);
  const QStringView body = QStringView(text).trimmed();
  if (body.isEmpty())
    return failure(QCoreApplication::translate("StationListFile", "The file is empty."));

  Collector out;
  // XML branches off before the binary test, because `text` was decoded without regard to an XML
  // declaration and may look garbled here though the XML reader can decode it.
  if (body.startsWith(QLatin1Char('<'))) {
    if (looksLikeHtml(body))
      return failure(QCoreApplication::translate(
          "StationListFile", "The file is a web page, not a list of stations."));
    // The XML reader decodes the bytes itself, as their declaration says.
    const QString error = readXspf(bytes, out);
    // An error part-way also drops the tracks already in `out`, as finish() is not called.
    if (!error.isEmpty()) return failure(error);
    return out.finish();
  }
  if (looksBinary(text)) {
    return failure(QCoreApplication::translate(
        "StationListFile", "The file is not a list of stations: it holds binary data."));
  }
  // Its entries are pieces of one stream, not stations.
  if (M3UParser::isHls(text)) {
    return failure(QCoreApplication::translate(
        "StationListFile", "The file is a single stream (HLS), not a list of stations."));
  }
  if (isPls(text))
    readPls(text, out);
  else
    readM3u(text, out);
  // The M3U reader accepts any text, so one without a usable address is turned down only by
  // finish().
  return out.finish();
}

}  // namespace velmora
