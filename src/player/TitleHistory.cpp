/*
 * Keeps the titles heard, newest first and at most kMaxEntries, each with its own copy of the
 * station, and stores them as one archive file. The constructor loads the file. Later changes go
 * from the live list to an encoded snapshot on the object's thread, by a zero timer that needs its
 * event loop, and from there to disk on a single worker thread. The destructor flushes what is
 * still due.
 */
#include "player/TitleHistory.h"

#include <QCborArray>
#include <QCborMap>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "directory/Stream.h"
#include "platform/KeyedArchive.h"
#include "platform/WebAddress.h"

namespace velmora {
namespace {

constexpr char kEntryClass[] = "TitleHeard";
constexpr char kTitleKey[] = "title";
constexpr char kStationKey[] = "station";
constexpr char kHeardKey[] = "heard";  // milliseconds since the epoch

// What an entry keeps of a station: a copy, so the entry does not change
// with the live record, without what is long and comes again with every
// play (the full description; a directory station's streams).
StationRef keptStation(const StationObject& station) {
  // This copies the list of streams as shared pointers only, so the streams of a station without
  // an id are copied one by one below. Their addresses have to stay here, as stationToPlay() needs
  // them.
  auto kept = std::make_shared<StationObject>(station);
  kept->fullDescription = QString();
  if (!kept->stationId.isEmpty()) {
    kept->streams.reset();
  } else if (kept->streams) {
    QList<StreamRef> copies;
    for (const StreamRef& s : *kept->streams) copies << std::make_shared<Stream>(*s);
    kept->streams = copies;
  }
  return kept;
}

// An id missing on either side leaves the answer to isEqual(): ids 12 and 34 are two stations,
// while 12 and an empty id can match.
bool sameStation(const StationObject& a, const StationObject& b) {
  if (!a.isEqual(&b)) return false;
  // Two directory stations of one name are still two stations.
  return a.stationId.isEmpty() || b.stationId.isEmpty() || a.stationId == b.stationId;
}

std::optional<TitleHistory::Entry> decodeEntry(const QCborValue& value) {
  if (!KeyedArchive::isObject(value, kEntryClass)) return std::nullopt;
  const QCborMap map = value.toMap();
  TitleHistory::Entry entry;
  entry.title = KeyedArchive::getString(map, kTitleKey);
  entry.station = StationObject::decode(map.value(QLatin1String(kStationKey)));
  const QCborValue heard = map.value(QLatin1String(kHeardKey));
  // One entry refused here makes load() set the whole file aside.
  if (entry.title.isEmpty() || !entry.station || !heard.isInteger()) return std::nullopt;
  entry.heard = QDateTime::fromMSecsSinceEpoch(heard.toInteger(), Qt::UTC);
  return entry;
}

}  // namespace

TitleHistory::TitleHistory(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)) {
  // With one thread the writes run in order, so an older snapshot cannot land after a newer one.
  // The negative timeout keeps that thread from expiring.
  writer_.setMaxThreadCount(1);
  writer_.setExpiryTimeout(-1);
  load();
}

// The worker's job uses this object, so it has to finish before the members go.
TitleHistory::~TitleHistory() { waitForWrites(); }

void TitleHistory::load() {
  if (path_.isEmpty() || !QFileInfo::exists(path_)) return;
  const std::optional<QCborValue> root = KeyedArchive::readRoot(path_);
  if (!root || !root->isArray()) {
    setAside(QStringLiteral("not a history Velmora can read"));
    return;
  }
  // Collected apart from entries_, so a bad entry halfway leaves the history empty rather than
  // partly loaded.
  QList<Entry> entries;
  for (const QCborValue& value : root->toArray()) {
    std::optional<Entry> entry = decodeEntry(value);
    if (!entry) {
      setAside(QStringLiteral("an entry Velmora cannot read"));
      return;
    }
    // Entries past the limit are dropped but still decoded. The file is newest first, so the
    // oldest go.
    if (entries.size() < kMaxEntries) entries << std::move(*entry);
  }
  entries_ = std::move(entries);
}

void TitleHistory::setAside(const QString& why) {
  // Kept for whoever wants to look at it; never written over.
  const QString bad = path_ + QStringLiteral(".bad");
  // QFile::rename() does not replace an existing file, so an earlier .bad has to go first.
  QFile::remove(bad);
  if (QFile::rename(path_, bad)) {
    qWarning().noquote() << QStringLiteral("Title history %1: %2; set aside as %3, starting empty")
                                .arg(path_, why, bad);
  } else {
    // Stops scheduleWrite() for this session, so the unreadable file is not overwritten.
    writable_ = false;
    qWarning().noquote() << QStringLiteral(
                                "Title history %1: %2, and it cannot be set aside; this session's "
                                "titles are not kept")
                                .arg(path_, why);
  }
}

void TitleHistory::hear(const StationRef& station, const QString& title) {
  add(station, title, QDateTime::currentDateTimeUtc());
}

bool TitleHistory::add(const StationRef& station, const QString& title, const QDateTime& heard) {
  const QString said = title.trimmed();
  if (said.isEmpty() || !station) return false;
  if (!entries_.isEmpty()) {
    const Entry& newest = entries_.constFirst();
    // Compares with the newest entry only: A, A gives one entry with the first time, while A, B, A
    // gives three.
    if (newest.title == said && sameStation(*newest.station, *station)) return false;
  }
  entries_.prepend(Entry{said, keptStation(*station), heard.toUTC()});
  if (entries_.size() > kMaxEntries) entries_.removeLast();
  scheduleWrite();
  Q_EMIT added();
  return true;
}

void TitleHistory::clear() {
  if (entries_.isEmpty()) return;
  entries_.clear();
  scheduleWrite();
  Q_EMIT cleared();
}

QCborValue TitleHistory::encode() const {
  QCborArray array;
  for (const Entry& e : entries_) {
    QCborMap map = KeyedArchive::object(kEntryClass);
    KeyedArchive::putString(map, kTitleKey, e.title);
    map.insert(QLatin1String(kStationKey), e.station->encode());
    map.insert(QLatin1String(kHeardKey), e.heard.toMSecsSinceEpoch());
    array.append(map);
  }
  return array;
}

void TitleHistory::scheduleWrite() {
  if (path_.isEmpty() || !writable_ || writeDue_) return;
  writeDue_ = true;
  // A burst of changes is encoded once, after it, on this thread: the
  // writer never touches the live entries.
  QTimer::singleShot(0, this, &TitleHistory::handOver);
}

void TitleHistory::handOver() {
  // waitForWrites() may have handed the change over before the timer fires; the timer then finds
  // nothing due.
  if (!writeDue_) return;
  writeDue_ = false;
  QCborValue snapshot = encode();
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(snapshot);
  }
  // Behind a slow disk the writes queue up: each writes the newest
  // snapshot, if one is left.
  writer_.start([this] {
    std::optional<QCborValue> take;
    {
      std::lock_guard lock(mutex_);
      // Taken under the lock but written outside it, so handOver() never waits for the disk. If
      // three snapshots queue behind a slow write, the next job writes the third and the other two
      // find nothing.
      take.swap(pending_);
    }
    if (take) KeyedArchive::writeRoot(path_, *take);
  });
}

void TitleHistory::waitForWrites() {
  // A change whose timer has not fired yet is handed over first, or the wait would miss it.
  handOver();
  writer_.waitForDone();
}

StationRef TitleHistory::stationToPlay(const Entry& entry, const StationList& known) {
  if (!entry.station) return nullptr;
  // The known station is preferred to the kept copy, which may be out of date and has no streams
  // if it came with an id.
  for (const StationRef& s : known)
    if (s && sameStation(*s, *entry.station)) return s;
  const StationRef& kept = entry.station;
  const bool ownAddress = kept->streams && !kept->streams->isEmpty();
  // A copy with neither an id nor a stream offers nothing to play, hence null.
  return !kept->stationId.isEmpty() || ownAddress ? kept : nullptr;
}

QUrl TitleHistory::searchUrl(const QString& pattern, const QString& title) {
  // Encoded before it goes in, so "A & B" becomes "A%20%26%20B" and its ampersand cannot split the
  // query. A pattern without %s gets the title at its end.
  const QString escaped = QString::fromLatin1(QUrl::toPercentEncoding(title));
  const auto build = [&escaped](QString address) {
    if (address.contains(QLatin1String("%s")))
      address.replace(QLatin1String("%s"), escaped);
    else
      address += escaped;
    return QUrl(address, QUrl::StrictMode);
  };
  const QUrl url = build(pattern.trimmed());
  // A pattern that does not make a web address gives way to the default search, with the same
  // title.
  return isWebAddress(url) ? url : build(QLatin1String(kDefaultSearchUrl));
}

}  // namespace velmora
