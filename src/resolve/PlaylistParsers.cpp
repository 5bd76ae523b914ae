/*
 * Turns the text of ASX, M3U and PLS playlists into lists of stream addresses. ASXParser tries its
 * input as XML first, and when that gives no address it picks a text search by the words it finds,
 * with M3UParser as the last resort. M3UParser splits lines or cuts out addresses by scheme, and
 * PLSParser follows numbered keys up to the declared count. No state is kept between calls, and
 * the addresses are not checked as URLs.
 */
#include "resolve/PlaylistParsers.h"

#include <QXmlStreamReader>

#include <limits>

namespace velmora {
namespace {

// The order of the needles is a priority, not a position: with {"http", "mms"}, an "http" further
// on is returned before an earlier "mms".
qsizetype indexOfFirst(const QString& text, std::initializer_list<const char*> needles,
                       qsizetype from = 0) {
  for (const char* n : needles) {
    const qsizetype i = text.indexOf(QLatin1String(n), from);
    if (i >= 0) return i;
  }
  return -1;
}

// Stops at a line end, so an empty value does not take in the next line.
qsizetype skipBlanks(const QString& text, qsizetype pos) {
  while (pos < text.size() && (text[pos] == QLatin1Char(' ') || text[pos] == QLatin1Char('\t')))
    ++pos;
  return pos;
}

// The rest of the line from `pos`, without its line end.
QString restOfLine(const QString& text, qsizetype pos, qsizetype* end) {
  // `*end` is left on the line end itself, or at text.size(), so a caller can go on searching from
  // there.
  qsizetype e = pos;
  while (e < text.size() && text[e] != QLatin1Char('\r') && text[e] != QLatin1Char('\n')) ++e;
  *end = e;
  return text.mid(pos, e - pos);
}

// A whole number as NSString's intValue reads one: optional sign, digits,
// anything else ends it; none reads as 0.
qint64 leadingInteger(const QString& text, qsizetype pos) {
  pos = skipBlanks(text, pos);
  bool negative = false;
  if (pos < text.size() && (text[pos] == QLatin1Char('-') || text[pos] == QLatin1Char('+'))) {
    negative = text[pos] == QLatin1Char('-');
    ++pos;
  }
  qint64 value = 0;
  // isDigit() also accepts digits of other scripts, for which subtracting '0' would give a wrong
  // value; hence the ASCII test.
  while (pos < text.size() && text[pos].isDigit() && text[pos].unicode() < 128) {
    value = value * 10 + (text[pos].unicode() - '0');
    // Clamping after each digit keeps the next multiplication by ten far inside qint64, however
    // long the number is.
    if (value > std::numeric_limits<int>::max()) value = std::numeric_limits<int>::max();
    ++pos;
  }
  return negative ? -value : value;
}

// Replaces each UTF-16 unit past ASCII with one '?', so the length stays the same. Only the XML
// reader gets this form; the fallback searches keep the accented characters.
QString toSevenBitAscii(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) out.append(c.unicode() < 128 ? c : QLatin1Char('?'));
  return out;
}

}  // namespace

QStringList ASXParser::parseItem(const QString& input) {
  QString text = input;
  // Files often open these elements in one case and close them in another.
  text.replace(QLatin1String("Abstract>"), QLatin1String("abstract>"));
  // XML names are case-sensitive: "<entry>" closed by "</Entry>" would stop the reader with an
  // error.
  text.replace(QLatin1String("Entry>"), QLatin1String("entry>"));
  text.replace(QLatin1String("Banner>"), QLatin1String("banner>"));

  QStringList result;
  // QXmlStreamReader fetches no external entities.
  QXmlStreamReader xml(toSevenBitAscii(text));
  // With namespaces on, an undeclared prefix would be an error and end the reading.
  xml.setNamespaceProcessing(false);
  bool willGetElement = false;
  // atEnd() is also true after an error, so a malformed file still yields the refs read before the
  // bad spot.
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      const QString name = xml.name().toString().toLower();
      if (name == QLatin1String("entry")) {
        willGetElement = true;
      } else if (name == QLatin1String("ref") && willGetElement) {
        // One ref gives at most one address: "href" is preferred, and the goto skips the "HREF"
        // loop once it is found.
        const QXmlStreamAttributes attrs = xml.attributes();
        for (const auto& attr : attrs) {
          if (attr.qualifiedName() == QLatin1String("href")) {
            result << attr.value().toString();
            goto taken;
          }
        }
        for (const auto& attr : attrs) {
          if (attr.qualifiedName() == QLatin1String("HREF")) {
            result << attr.value().toString();
            break;
          }
        }
      taken:;
      }
    } else if (token == QXmlStreamReader::EndElement) {
      if (xml.name().toString().toLower() == QLatin1String("entry")) willGetElement = false;
    }
  }
  if (!result.isEmpty()) return result;

  // Reached only when the XML pass found nothing. The first word that matches decides, and that
  // parser's result is final even when empty.
  const QString lower = text.toLower();
  if (lower.contains(QLatin1String("asx"))) return alternateParse(text);
  if (lower.contains(QLatin1String("reference"))) return previousASXVersionParse(text);
  return M3UParser::parseItem(text);
}

// Each "entry" found gives at most one address. A closing tag matches as well, but the href after
// it is then looked for in the following entry.
QStringList ASXParser::alternateParse(const QString& text) {
  QStringList result;
  QString rest = text;
  while (!rest.isEmpty()) {
    const qsizetype entry = indexOfFirst(rest, {"ENTRY", "entry", "Entry"});
    if (entry < 0) break;
    rest = rest.mid(entry + 5);
    qsizetype href = indexOfFirst(rest, {"href", "HREF"});
    if (href < 0) break;
    // <MoreInfo href="..."> points at the station's page, not its stream.
    if (href >= 10 && QStringView(rest).mid(href - 9, 8) == QLatin1String("MoreInfo")) {
      href = rest.indexOf(QLatin1String("href"), href + 4, Qt::CaseInsensitive);
      if (href < 0) break;
    }
    rest = rest.mid(href + 4);
    const qsizetype start = indexOfFirst(rest, {"http", "mms"});
    if (start < 0) break;
    const qsizetype quote = rest.indexOf(QLatin1Char('"'), start);
    if (quote < 0 || quote == start) break;
    result << rest.mid(start, quote - start);
    rest = rest.mid(quote);
  }
  return result;
}

QStringList ASXParser::previousASXVersionParse(const QString& text) {
  QStringList result;
  qsizetype pos = 0;
  for (;;) {
    const qsizetype ref = text.indexOf(QLatin1String("ref"), pos, Qt::CaseInsensitive);
    if (ref < 0) break;
    const qsizetype eq = text.indexOf(QLatin1Char('='), ref + 3);
    if (eq < 0) break;
    qsizetype end = 0;
    const QString entry = restOfLine(text, skipBlanks(text, eq + 1), &end);
    if (!entry.isEmpty()) result << entry;
    pos = end;
  }
  return result;
}

QStringList M3UParser::parseItem(const QString& text) {
  if (text.contains(QLatin1String("EXT")) || text.contains(QLatin1String("ext")))
    return parseExtended(text);
  return parseSimple(text);
}

QStringList M3UParser::parseSimple(const QString& text) {
  QStringList result;
  QString rest = text;
  while (!rest.isEmpty()) {
    qsizetype end = rest.indexOf(QLatin1Char('\r'));
    if (end < 0) end = rest.indexOf(QLatin1Char('\n'));
    if (end < 0) {
      result << rest;
      break;
    }
    // Lines of three characters or fewer are dropped, blank ones among them; a last line without a
    // line end is kept at any length.
    if (end > 3) result << rest.left(end);
    rest = rest.mid(end + 1);
  }
  return result;
}

// Starts each address at its scheme, so "#EXTINF" lines and titles fall away. The line end may
// stay in `rest`, as the next search skips it.
QStringList M3UParser::parseExtended(const QString& text) {
  QStringList result;
  QString rest = text;
  while (!rest.isEmpty()) {
    const qsizetype start = indexOfFirst(rest, {"http", "mms"});
    if (start < 0) break;
    rest = rest.mid(start);
    qsizetype end = rest.indexOf(QLatin1String("\r\n"));
    if (end < 0) end = rest.indexOf(QLatin1Char('\r'));
    if (end < 0) end = rest.indexOf(QLatin1Char('\n'));
    if (end < 0) {
      result << rest;
      break;
    }
    result << rest.left(end);
    rest = rest.mid(end);
  }
  return result;
}

// One tag is enough, because a master playlist has STREAM-INF and a media playlist has
// TARGETDURATION.
bool M3UParser::isHls(const QString& text) {
  return text.contains(QLatin1String("#EXT-X-TARGETDURATION")) ||
         text.contains(QLatin1String("#EXT-X-STREAM-INF")) ||
         text.contains(QLatin1String("#EXT-X-MEDIA-SEQUENCE"));
}

// Returns nullopt rather than an empty list, also when the count is missing, zero or negative.
std::optional<QStringList> PLSParser::parseItem(const QString& text) {
  qint64 count = 0;
  qsizetype at = text.indexOf(QLatin1String("numberofentries="));
  if (at >= 0) {
    count = leadingInteger(text, at + 16);
  } else if ((at = text.indexOf(QLatin1String("NumberOfEntries="))) >= 0) {
    count = leadingInteger(text, at + 16);
  } else if ((at = text.indexOf(QLatin1String("numberofentries"), 0, Qt::CaseInsensitive)) >= 0) {
    const qsizetype eq = text.indexOf(QLatin1Char('='), at + 15);
    if (eq >= 0) count = leadingInteger(text, eq + 1);
  }

  QStringList result;
  // The first missing number ends the loop, so a huge count costs nothing extra; with file1 and
  // file3 only, file1 alone is returned. An empty value is skipped without ending it.
  for (qint64 k = 1; k <= count; ++k) {
    // The '=' in the key keeps "file1" from matching "file10=".
    const QString key = QStringLiteral("file%1=").arg(k);
    const qsizetype p = text.indexOf(key, 0, Qt::CaseInsensitive);
    if (p < 0) break;
    qsizetype end = 0;
    const QString value = restOfLine(text, skipBlanks(text, p + key.size()), &end);
    if (!value.isEmpty()) result << value;
  }
  if (result.isEmpty()) return std::nullopt;
  return result;
}

}  // namespace velmora
