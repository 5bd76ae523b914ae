/*
 * Sorts the candidates of a station list into accepted entries and skips with a reason, under
 * fixed limits. A candidate passes from add() through check(), which either names a reason or
 * yields the key by which repeats are found. The entries, the skips and the sets of known keys and
 * ids build up across calls, so the first of two equal stations stays. finish() comes last, as it
 * moves the result out.
 */
#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#include "resolve/StationListReading.h"

namespace velmora::stationlist {
namespace {

using Limits = StationListLimits;

// Characters that can reorder or hide the text around them: a name with
// U+202E would show its neighbours backwards.
bool isInvisibleControl(char16_t c) {
  // Directional embeddings, overrides, isolates and marks, the byte order mark and the interlinear
  // annotation characters. The zero-width joiner U+200D is not among them, so joined emoji in a
  // name stay whole.
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// Compares exactly, so the caller passes the scheme in lower case.
bool isStationScheme(const QString& scheme) {
  static const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                      QStringLiteral("mms"),  QStringLiteral("mmsh"),
                                      QStringLiteral("mmst"), QStringLiteral("rtsp"),
                                      QStringLiteral("rtmp")};
  return schemes.contains(scheme);
}

// "C:\Music\a.mp3", "c:/x", "\\server\share\a.mp3": QUrl would take the drive
// letter for a scheme.
bool isWindowsPath(const QString& text) {
  if (text.startsWith(QLatin1String("\\\\"))) return true;
  // The length test comes first because three characters are read: "C:" alone is no path here.
  return text.size() >= 3 && text[0].unicode() < 128 && text[0].isLetter() &&
         text[1] == QLatin1Char(':') &&
         (text[2] == QLatin1Char('\\') || text[2] == QLatin1Char('/'));
}

QString shortened(const QString& text) {
  // One unit over the limit is asked for, so a longer result shows that the text must be cut. With
  // a limit of 10, 11 units come back, and at most 9 of them and the ellipsis are kept.
  const QString plain = plainText(text, Limits::kMaxSkipTextLength + 1);
  if (plain.size() <= Limits::kMaxSkipTextLength) return plain;
  return plainText(plain, Limits::kMaxSkipTextLength - 1) + QChar(0x2026);
}

}  // namespace

// Makes text fit for one line: each run of whitespace becomes one space, and none is left at
// either end. `maxLength` counts UTF-16 units, so a character outside the basic plane takes two.
QString plainText(const QString& text, int maxLength) {
  QString out;
  out.reserve(qMin(text.size(), qsizetype(maxLength) + 1));
  bool pendingSpace = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    // Tested before the controls below: tab and newline are under 0x20 too and would vanish,
    // turning "A\tB" into "AB" instead of "A B".
    if (QChar::isSpace(c) || c == 0x2028 || c == 0x2029) {
      pendingSpace = !out.isEmpty();
      continue;
    }
    // A dropped character leaves the pending space as it is, so spaces on both sides of it still
    // give one.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isInvisibleControl(c)) continue;
    // A surrogate without its partner is no character at all.
    if (QChar::isHighSurrogate(c)) {
      if (i + 1 >= text.size() || !QChar::isLowSurrogate(text[i + 1].unicode())) continue;
    } else if (QChar::isLowSurrogate(c)) {
      continue;
    }
    const int width = QChar::isHighSurrogate(c) ? 2 : 1;
    // The space and the character after it must fit together, so a cut leaves neither a trailing
    // space nor half a pair. "AB CD" with a limit of 3 gives "AB": C would need a fourth unit.
    if (out.size() + (pendingSpace ? 1 : 0) + width > qsizetype(maxLength)) break;
    if (pendingSpace) out.append(QLatin1Char(' '));
    pendingSpace = false;
    out.append(text[i]);
    if (width == 2) out.append(text[++i]);
  }
  return out;
}

// An id that fails the test comes back empty, which add() takes as no id: the station itself is
// still accepted.
QString acceptedId(const QString& text) {
  static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]+$"));
  const QString id = text.trimmed();
  if (id.isEmpty() || id.size() > Limits::kMaxIdLength || !allowed.match(id).hasMatch()) return {};
  return id;
}

// Sets `reason` only on failure and `key` only on success. Expects a trimmed address.
bool Collector::check(const QString& address, Reason* reason, QString* key) {
  if (address.size() > Limits::kMaxAddressLength) {
    *reason = Reason::TooLong;
    return false;
  }
  // Must come before the scheme match, which would read "C:\Music" as scheme "c" and report it as
  // no web address instead of a local file.
  if (isWindowsPath(address) || address.startsWith(QLatin1Char('/')) ||
      address.startsWith(QLatin1Char('~'))) {
    *reason = Reason::LocalFile;
    return false;
  }
  static const QRegularExpression schemePrefix(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
  const QRegularExpressionMatch m = schemePrefix.match(address);
  // Without a scheme it is a path beside the list, and the list is a file here.
  if (!m.hasMatch()) {
    *reason = Reason::LocalFile;
    return false;
  }
  const QString scheme = m.captured(1).toLower();
  if (scheme == QLatin1String("file")) {
    *reason = Reason::LocalFile;
    return false;
  }
  if (!isStationScheme(scheme)) {
    *reason = Reason::NotWeb;
    return false;
  }
  // Control characters and spaces are no part of an address (QUrl lets C1
  // controls and a no-break space pass), and the writer would drop or
  // change them: what is read must write back the same.
  const bool controls = std::any_of(address.begin(), address.end(), [](QChar c) {
    return c.isSpace() || c.category() == QChar::Other_Control ||
           c.category() == QChar::Other_Format;
  });
  const QUrl url(address, QUrl::StrictMode);
  if (controls || !url.isValid() || url.host().isEmpty()) {
    *reason = Reason::Broken;
    return false;
  }
  // Scheme and host in any case are one station.
  *key = url.toString(QUrl::FullyEncoded);
  return true;
}

// The addresses are alternatives for one station: the first that passes check() is kept and the
// rest are ignored.
void Collector::add(const QStringList& addresses, const QString& name, const QString& id,
                    const QString& genre) {
  QStringList given;
  for (const QString& a : addresses)
    if (!a.trimmed().isEmpty()) given.append(a);
  if (given.isEmpty()) {
    addWithoutAddress(name);
    return;
  }
  QString address;
  QString key;
  // NoAddress stands for "no failure yet" here, since check() does not report it.
  Reason firstReason = Reason::NoAddress;
  bool found = false;
  for (const QString& candidate : given) {
    Reason reason = Reason::NoAddress;
    if (check(candidate.trimmed(), &reason, &key)) {
      address = candidate.trimmed();
      found = true;
      break;
    }
    // Only the first failure is kept, to match the first address, which is the one shown in the
    // skip.
    if (firstReason == Reason::NoAddress) firstReason = reason;
  }
  if (!found) {
    skip(given.first(), firstReason);
    return;
  }
  const QString stationId = acceptedId(id);
  // Either match is enough: another address under a known id is a repeat too. Empty ids are left
  // out, or all stations without one would count as the same.
  if (addressKeys_.contains(key) || (!stationId.isEmpty() && ids_.contains(stationId))) {
    skip(address, Reason::Duplicate);
    return;
  }
  // Comes after the repeat test, so a repeat in a full list is still reported as one.
  if (read_.entries.size() >= Limits::kMaxEntries) {
    skip(address, Reason::TooMany);
    return;
  }
  // Recorded only once the station is accepted; a skipped one does not block later candidates.
  addressKeys_.insert(key);
  if (!stationId.isEmpty()) ids_.insert(stationId);
  read_.entries.append({plainText(name, Limits::kMaxNameLength), address, stationId,
                        plainText(genre, Limits::kMaxGenreLength)});
}

void Collector::addWithoutAddress(const QString& name) {
  // Nothing the listener could recognise is no loss worth a line.
  if (plainText(name, 1).isEmpty()) return;
  skip(name, Reason::NoAddress);
}

void Collector::skip(const QString& text, Reason reason) {
  // Past this bound skips are only counted, so a huge file of unusable lines cannot grow the
  // report without end.
  if (read_.skipped.size() >= Limits::kMaxListedSkips) {
    ++read_.unlistedSkips;
    return;
  }
  read_.skipped.append({shortened(text), reasonText(reason)});
}

StationListRead Collector::finish() {
  // Skips alone are no error while at least one station was accepted.
  if (read_.entries.isEmpty()) {
    read_.error =
        read_.skipped.isEmpty()
            ? QCoreApplication::translate("StationListFile", "The file lists no stations.")
            : QCoreApplication::translate(
                  "StationListFile", "None of the file's entries is a station on the internet.");
  }
  // `read_` is a member, so a plain return would copy it. The collector is spent afterwards.
  return std::move(read_);
}

// Translated when the skip is recorded, so a later change of language leaves the stored text as it
// was.
QString Collector::reasonText(Reason reason) {
  switch (reason) {
    case Reason::LocalFile:
      return QCoreApplication::translate("StationListFile",
                                         "a file on this computer, not a station on the internet");
    case Reason::NotWeb:
      return QCoreApplication::translate("StationListFile", "not a web address");
    case Reason::Broken:
      return QCoreApplication::translate("StationListFile", "a broken web address");
    case Reason::TooLong:
      return QCoreApplication::translate("StationListFile",
                                         "the address is longer than %1 characters")
          .arg(Limits::kMaxAddressLength);
    case Reason::Duplicate:
      return QCoreApplication::translate("StationListFile", "already in the list");
    case Reason::NoAddress:
      return QCoreApplication::translate("StationListFile", "no address");
    case Reason::TooMany:
      return QCoreApplication::translate("StationListFile", "more than %1 stations in one file")
          .arg(Limits::kMaxEntries);
  }
  return {};
}

}  // namespace velmora::stationlist
