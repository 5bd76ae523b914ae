/*
 * Keeps a list of shared station records in step with one file: the constructor loads it, and
 * add(), update() and remove() change the list, write the whole of it and then emit changed(),
 * whether or not the write worked. add() and update() ask problemWith() before they touch a
 * record, and fill() is where the form's fields become the record's. Records are changed in place,
 * so whoever holds one sees the new values.
 */
#include "directory/OwnStations.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#include "directory/DataStore.h"
#include "directory/Stream.h"
#include "platform/KeyedArchive.h"

namespace velmora {

namespace {

bool isStationScheme(const QString& scheme) {
  static const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                      QStringLiteral("mms"),  QStringLiteral("mmsh"),
                                      QStringLiteral("mmst"), QStringLiteral("rtsp"),
                                      QStringLiteral("rtmp")};
  return schemes.contains(scheme.toLower());
}

// Lower case without accents, split into words: "Café del Mar" and "cafe
// DEL mar" search alike.
QStringList foldedWords(const QString& text) {
  // Decomposing first splits "é" into "e" and a combining accent; the accent is a non-spacing mark
  // and is dropped.
  QString folded;
  for (const QChar c : text.normalized(QString::NormalizationForm_D))
    if (c.category() != QChar::Mark_NonSpacing) folded += c.toLower();
  // With Unicode properties \w covers letters of other scripts too; without them a Greek or
  // Cyrillic name would give no words at all.
  static const QRegularExpression nonWord(QStringLiteral("[^\\w]+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  return folded.split(nonWord, Qt::SkipEmptyParts);
}

}  // namespace

OwnStations::OwnStations(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {
  load();
}

QString OwnStations::defaultPath() {
  const QString folder = DataStore::applicationSupportDirectory();
  return folder.isEmpty() ? QString() : folder + QStringLiteral("/ownstations.dat");
}

void OwnStations::load() {
  // No file yet is not a problem: the list starts empty.
  if (path_.isEmpty() || !QFile::exists(path_)) return;
  const std::optional<QCborValue> root = KeyedArchive::readRoot(path_);
  const std::optional<StationList> list = root ? decodeStations(*root) : std::nullopt;
  if (list) {
    // Every lookup but identity goes by address, so a record without one is left out, and the next
    // save drops it from the file.
    for (const StationRef& s : *list)
      if (s && !addressOf(*s).isEmpty()) stations_ << s;
    return;
  }
  // Written over, the stations in it would be gone for good: it goes aside,
  // where it can still be looked at, and the listener hears of it.
  QString aside = path_ + QStringLiteral(".unreadable");
  // QFile::rename() does not replace an existing file, so when an earlier copy holds the plain
  // name the UTC time is appended.
  if (QFile::exists(aside))
    aside += QLatin1Char('-') +
             QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
  if (QFile::rename(path_, aside))
    problem_ = tr("Your stations could not be read. The file was kept as “%1”.").arg(aside);
  else
    problem_ = tr("Your stations could not be read from “%1”.").arg(path_);
  // Not moved: nothing is written over it while Velmora runs.
  if (QFile::exists(path_)) path_.clear();
}

bool OwnStations::save() {
  // Without a path this is success if memory only was asked for, and failure if load() gave the
  // path up, which it does only after setting problem_.
  if (path_.isEmpty()) return problem_.isEmpty();
  if (KeyedArchive::writeRoot(path_, encodeStations(stations_))) return true;
  problem_ = tr("Your stations could not be saved in “%1”. Your changes are kept while Velmora "
                "runs.")
                 .arg(path_);
  Q_EMIT problemFound(problem_);
  return false;
}

QString OwnStations::addressOf(const StationObject& station) {
  if (!station.streams || station.streams->isEmpty()) return {};
  return station.streams->first()->url;
}

OwnStations::Fields OwnStations::fieldsOf(const StationObject& station) {
  return {station.mainText, addressOf(station), station.stationGenre, station.thumbNail};
}

// The match is exact, upper and lower case included. Only the wanted text is trimmed here, since
// fill() trims an address before storing it.
StationRef OwnStations::findByAddress(const QString& address) const {
  const QString wanted = address.trimmed();
  if (wanted.isEmpty()) return nullptr;
  for (const StationRef& s : stations_)
    if (addressOf(*s) == wanted) return s;
  return nullptr;
}

StationRef OwnStations::find(const StationObject& station) const {
  for (const StationRef& s : stations_)
    if (s.get() == &station) return s;
  // A directory station is never one of these, whatever its address.
  if (!station.stationId.isEmpty()) return nullptr;
  // A copy must agree in address and name, so one taken before a rename is no longer found.
  const StationRef same = findByAddress(addressOf(station));
  return same && same->mainText == station.mainText ? same : nullptr;
}

QString OwnStations::cleanName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (const QChar c : name) {
    // Line breaks and tabs turn into spaces, so "Radio", a line break and "One" become "Radio One"
    // and not "RadioOne". Other control characters and invisible format characters vanish.
    const QChar::Category cat = c.category();
    if (cat == QChar::Other_Control || cat == QChar::Other_Format) {
      if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
        out += QLatin1Char(' ');
      continue;
    }
    out += c;
  }
  out = out.simplified();
  // The cut can fall just after a space, hence the second trim.
  if (out.size() > kLongestName) out = out.left(kLongestName).trimmed();
  return out;
}

QString OwnStations::problemWith(const Fields& fields, const StationRef& editing) const {
  if (cleanName(fields.name).isEmpty()) return tr("Give the station a name.");
  const QString address = fields.address.trimmed();
  if (address.isEmpty()) return tr("Give the address of the station's stream or playlist.");
  // Strict mode rejects a malformed address where the tolerant one would mend it, so what is
  // stored is what was checked.
  const QUrl url(address, QUrl::StrictMode);
  if (address.size() > kLongestAddress || !url.isValid() || !isStationScheme(url.scheme()) ||
      url.host().isEmpty())
    return tr("“%1” is not a station's web address (http, https, mms, rtsp or rtmp).")
        .arg(address.left(200));
  const QString cover = fields.cover.trimmed();
  if (!cover.isEmpty()) {
    const QUrl c(cover, QUrl::StrictMode);
    const QString scheme = c.scheme().toLower();
    if (cover.size() > kLongestAddress || !c.isValid() || c.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
      return tr("The cover must be an image's web address (http or https).");
  }
  // The station being edited is left out by pointer; otherwise it could not keep its own address
  // or name.
  if (const StationRef same = findByAddress(address); same && same != editing)
    return tr("“%1” plays this address already.").arg(same->mainText);
  // Names must differ as well, because StationObject::isEqual() compares records by name alone.
  for (const StationRef& s : stations_)
    if (s != editing && s->mainText == cleanName(fields.name))
      return tr("You have a station named “%1” already.").arg(s->mainText);
  return {};
}

void OwnStations::fill(StationObject& s, const Fields& fields) {
  s.mainText = cleanName(fields.name);
  const QString genre = cleanName(fields.genre);
  // A null text means absent in a record, so an empty one is stored as null.
  s.stationGenre = genre.isEmpty() ? QString() : genre;
  s.subText = s.stationGenre;
  s.desc = s.stationGenre;
  const QString cover = fields.cover.trimmed();
  s.thumbNail = cover.isEmpty() ? QString() : cover;
  // A new Stream replaces the old one, so a holder of the old StreamRef does not see its address
  // change.
  auto stream = std::make_shared<Stream>();
  stream->url = fields.address.trimmed();
  s.streams = QList<StreamRef>{stream};
}

StationRef OwnStations::make(const Fields& fields) {
  auto s = std::make_shared<StationObject>();
  fill(*s, fields);
  return s;
}

StationRef OwnStations::add(const Fields& fields, const StationRef& adopt) {
  if (!problemWith(fields).isEmpty()) return nullptr;
  // Only a record without a directory id that is not in the list yet can be adopted; in any other
  // case a new one is made.
  StationRef s =
      adopt && adopt->stationId.isEmpty() && !stations_.contains(adopt) ? adopt : make(fields);
  // make() has filled a new record already, so only an adopted one still needs it.
  if (s == adopt) fill(*s, fields);
  stations_ << s;
  save();
  Q_EMIT changed();
  return s;
}

bool OwnStations::update(const StationRef& station, const Fields& fields) {
  // contains() compares pointers here: a copy is refused, and find() gives the kept record for it.
  if (!station || !stations_.contains(station) || !problemWith(fields, station).isEmpty())
    return false;
  fill(*station, fields);
  save();
  Q_EMIT changed();
  return true;
}

bool OwnStations::remove(const StationRef& station) {
  if (!station || !stations_.removeOne(station)) return false;
  save();
  Q_EMIT changed();
  return true;
}

StationList OwnStations::search(const QString& text) const {
  const QStringList wanted = foldedWords(text);
  // Text of punctuation alone has no words, and all_of() over none would match every station.
  if (wanted.isEmpty()) return {};
  StationList found;
  for (const StationRef& s : stations_) {
    const QStringList words = foldedWords(s->mainText + QLatin1Char(' ') + s->stationGenre);
    // "mar caf" finds "Café del Mar", since order does not matter, but "afe" does not, since it
    // starts no word.
    const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const QString& w) {
      return std::any_of(words.begin(), words.end(),
                         [&](const QString& word) { return word.startsWith(w); });
    });
    if (all) found << s;
  }
  return found;
}

}  // namespace velmora
