/*
 * Keeps station lists and the user's favourites, turns the directory's JSON answers into station
 * records, and stores them as archive files in one folder. Loading reads the file on the calling
 * thread. Saving encodes a snapshot on the calling thread and queues it to a single writer thread,
 * so a save returns before its file is written and waitForWrites() must run before the process
 * ends. Without a usable folder the file paths are empty, and the loads and saves here do nothing.
 */
#include "directory/DataStore.h"

#include <QDir>
#include <QJsonArray>
#include <QStandardPaths>
#include <QUrl>

#include <mutex>

#include "directory/VelmoraAPIClient.h"
#include "directory/VersionRule.h"
#include "platform/Bundle.h"
#include "platform/KeyedArchive.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "platform/ThreadHandoff.h"
#include "platform/WebAddress.h"
#include "services/GoogleAnalyticsManager.h"

namespace velmora {
namespace {

// A JSON string, or a null QString for null, absent or another kind.
QString text(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? v.toString() : QString();
}

// The two-argument arg() fills both places in one pass, so a "%2" inside a station's own text is
// left as it is.
QString joined(const QString& a, const QString& b) { return QStringLiteral("%1, %2").arg(a, b); }

// Counts the whole line in UTF-16 units, genre and separator included.
constexpr qsizetype kLongestDescLine = 40;

}  // namespace

// Created on first use, with call_once guarding against two threads racing to do it. Nothing here
// deletes it, so its destructor cannot be relied on to finish the writes at exit.
DataStore& DataStore::sharedInstance() {
  static DataStore* store = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    store = new DataStore(applicationSupportDirectory(), VelmoraAPIClient::sharedClient(),
                          Preferences::shared());
  });
  return *store;
}

// StrictMode makes a malformed address invalid where QUrl's default would try to repair it; an
// empty QUrl means there is nothing to open.
QUrl DataStore::downloadUrl() const {
  // Only a web page: the directory must not open local files or other handlers.
  const QUrl url(textForKey(QStringLiteral("download_url")).toString(), QUrl::StrictMode);
  return isWebAddress(url) ? url : QUrl();
}

// The manager is handed a callback that captures this store and reads the identifier anew at each
// call. The destructor takes the callback back, so the manager must still exist then.
void DataStore::setAnalytics(GoogleAnalyticsManager& analytics) {
  analytics_ = &analytics;
  analytics.setClientId([this] { return activeUser_.AnalyticsUserUUID(); });
}

// Uses the same containsEqual test that drops duplicates in parseStationList and
// prepareStationsForDisplay; changing what counts as equal affects all three.
bool DataStore::isFavorite(const StationObject& station) const {
  return containsEqual(favorites_, &station);
}

DataStore::DataStore(QString folder, VelmoraAPIClient& client, Preferences& preferences)
    : folder_(std::move(folder)),
      client_(client),
      preferences_(preferences),
      activeUser_(preferences) {
  // With one thread, writes run in the order they were queued: the newest snapshot of a file lands
  // last, and no two jobs write the same file at once.
  writer_.setMaxThreadCount(1);
  // A negative timeout keeps the writer thread alive between saves.
  writer_.setExpiryTimeout(-1);
  loadPendingFavorites();
}

DataStore::~DataStore() {
  // The manager may outlive this store: it no longer asks it for the identifier.
  if (analytics_) analytics_->setClientId({});
  waitForWrites();
}

QString DataStore::applicationSupportDirectory() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString path = base.isEmpty() ? QString() : QDir(base).filePath(bundleExecutable());
  // mkpath also succeeds when the folder already exists, so this branch means there is no location
  // or it cannot be created. The empty result then turns storage off through pathFor.
  if (path.isEmpty() || !QDir().mkpath(path)) {
    qWarning().noquote() << QStringLiteral(
                                "Unable to find or create application support directory:\n%1")
                                .arg(path.isEmpty()
                                         ? QStringLiteral("No path found for directory in domain.")
                                         : QStringLiteral("cannot create %1").arg(path));
    return {};
  }
  return path;
}

// An empty folder must give an empty path: formatting it anyway would yield "/laststation.dat", at
// the root of the file system.
QString DataStore::pathFor(const char* name) const {
  return folder_.isEmpty() ? QString() : QStringLiteral("%1/%2").arg(folder_, QLatin1String(name));
}
QString DataStore::lastStationpath() const { return pathFor("laststation.dat"); }
QString DataStore::localStationsFilePath() const { return pathFor("localcache.dat"); }
QString DataStore::favoritesFilePath() const { return pathFor("favoritescache.dat"); }
QString DataStore::pendingFavoritesFilePath() const { return pathFor("favoritespending.dat"); }
QString DataStore::titleHistoryFilePath() const { return pathFor("titlehistory.dat"); }

std::shared_ptr<StationObject> DataStore::lastStation() const {
  const QString path = lastStationpath();
  if (path.isEmpty()) return nullptr;
  const std::optional<QCborValue> root = KeyedArchive::readRoot(path);
  return root ? StationObject::decode(*root) : nullptr;
}

void DataStore::setLastStation(const StationRef& station) {
  const QString path = lastStationpath();
  // A null station is ignored and leaves the previously saved one in place.
  if (path.isEmpty() || !station) return;
  // Encoded now, on our thread: the writer never touches a live record.
  write(path, station->encode());
}

std::optional<StationList> DataStore::loadStationsArrayFromFile(const QString& path) const {
  if (path.isEmpty()) return std::nullopt;
  const std::optional<QCborValue> root = KeyedArchive::readRoot(path);
  return root ? decodeStations(*root) : std::nullopt;
}

void DataStore::saveStations(const StationList& stations, const QString& path) {
  if (path.isEmpty()) return;
  write(path, encodeStations(stations));
}

// The job owns copies of the path and the snapshot and does not use the store itself. A caller
// that needs the file on disk has to call waitForWrites() afterwards.
void DataStore::write(const QString& path, const QCborValue& snapshot) {
  static char handoff;  // marks the snapshot handed to the writer thread
  std::function<void()> job = [path, snapshot] {
    handoffAcquire(&handoff);
    KeyedArchive::writeRoot(path, snapshot);
  };
  // The release comes before start() and pairs with the acquire at the top of the job, on the same
  // address; queuing first would let the job run ahead of it.
  handoffRelease(&handoff);
  writer_.start(std::move(job));
}

void DataStore::saveFavorites() { saveStations(favorites_, favoritesFilePath()); }

void DataStore::waitForWrites() { writer_.waitForDone(); }

QString DataStore::lastEmail() const {
  const QVariant v = preferences_.value(QLatin1String(prefkeys::kLastEmail));
  return v.isValid() ? v.toString() : QString();
}

bool DataStore::isNewVersionAvailableAllowSkipping(bool allowSkipping) const {
  const QString latest = textForKey(QStringLiteral("latest_version")).toString();
  const QString key = QLatin1String(prefkeys::kSkippedVersion);
  const QString skipped = preferences_.stringForKey(key);
  // A null pointer says that no version is to be skipped, which keeps a missing preference
  // distinct from a stored empty string.
  const bool skip = allowSkipping && preferences_.contains(key);
  return isNewerVersion(latest, bundleShortVersionString(), skip ? &skipped : nullptr);
}

void DataStore::updateLastEmail(const QString& address) {
  preferences_.setValue(QLatin1String(prefkeys::kLastEmail), address);
}

StationList DataStore::parseStationList(const QJsonObject& answer) const {
  StationList list;
  // A missing or wrongly typed level becomes an empty object or array, so a malformed answer gives
  // an empty list and no error.
  const QJsonArray stations =
      answer.value(QLatin1String("response")).toObject().value(QLatin1String("stations")).toArray();
  for (const QJsonValue& value : stations) {
    const QJsonObject o = value.toObject();
    auto s = std::make_shared<StationObject>();
    s->thumbNail = text(o, "thumbnail");
    s->stationGenre = text(o, "genre");
    s->mainText = text(o, "name");
    s->subText = s->stationGenre;
    const QString description = text(o, "description");
    if (!description.isNull()) {
      // A genre missing beside a description shows the description alone.
      const QString line =
          s->stationGenre.isNull() ? description : joined(s->stationGenre, description);
      // With the genre "Jazz", a 34-character description makes 4 + 2 + 34 = 40 and is shown; one
      // character more and only "Jazz" remains.
      s->desc = line.size() > kLongestDescLine ? s->stationGenre : line;
    } else {
      s->desc = s->stationGenre;
    }
    s->stationId = text(o, "id");
    s->websiteUrl = text(o, "websiteURL");
    s->frequency = text(o, "frequency");
    // "Paris" and "France" give "Paris, France"; without a country the city stands alone, and
    // without a city the country does.
    const QString city = text(o, "city");
    const QString country = text(o, "country");
    if (!city.isEmpty())
      s->locationDescription = country.isNull() ? city : joined(city, country);
    else
      s->locationDescription = country;
    // The first of several equal stations is kept, in the order of the answer.
    if (!containsEqual(list, s.get())) list << s;
  }
  return list;
}

// Puts favourites first, then the local stations not already in the list. The result is a
// snapshot, so call this again after either list changes.
void DataStore::prepareStationsForDisplay() {
  StationList display = favorites_;
  for (const StationRef& s : localStations_)
    if (!containsEqual(display, s.get())) display << s;
  stationsForDisplay_ = display;
}

// The station must not be null. The callbacks hold their own reference to it, so the record
// outlives the request even if the lists drop it.
void DataStore::fillStationDataForStation(const StationRef& station, std::function<void()> success,
                                          std::function<void()> failure) {
  // Encoding also covers "/" and "?", so an identifier such as "a/b" stays one path segment,
  // "a%2Fb".
  const QString path =
      QStringLiteral("station/") + QString::fromLatin1(QUrl::toPercentEncoding(station->stationId));
  client_.get(
      path, {{QStringLiteral("format"), QStringLiteral("web,mp3,wma,aac,ogg")}},
      [station, success, failure](const QJsonValue& answer) {
        const QJsonObject root = answer.toObject();
        // The top-level "description" is the answer's status, not the station's text; with
        // anything but "ok" the record is left untouched.
        if (text(root, "description") != QLatin1String("ok")) {
          if (failure) failure();
          return;
        }
        const QJsonObject details = root.value(QLatin1String("response"))
                                        .toObject()
                                        .value(QLatin1String("station"))
                                        .toObject();
        const QString full = text(details, "fullDescription");
        station->fullDescription = !full.isEmpty() ? full : text(details, "shortDescription");
        station->twitter = text(details, "twitter");
        QList<StreamRef> streams;
        for (const QJsonValue& v : details.value(QLatin1String("streams")).toArray()) {
          const QJsonObject o = v.toObject();
          auto stream = std::make_shared<Stream>();
          stream->streamId = text(o, "id");
          stream->format = text(o, "format");
          stream->status = text(o, "status");
          stream->url = text(o, "link");
          streams << stream;
        }
        // Replaces the old streams as a whole, so filling a station twice does not double them,
        // and does so before success() runs, which can then read them.
        station->streams = streams;
        if (success) success();
      },
      [failure](const QString&) {
        // Reported, so a caller waiting for the details is not left hanging.
        if (failure) failure();
      });
}

}  // namespace velmora
