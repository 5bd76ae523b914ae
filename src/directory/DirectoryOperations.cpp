// The data store's conversations with the directory service.
#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QUrl>

#include <algorithm>

#include "directory/DataStore.h"
#include "directory/VelmoraAPIClient.h"
#include "platform/KeyedArchive.h"
#include "services/GoogleAnalyticsManager.h"

namespace velmora {

namespace {

// Sent as the "format" parameter of the local request; searches use the list below, which holds
// the same five names in another order.
const QString kLocalFormats = QStringLiteral("mp3,wma,aac,ogg,web");
const QString kSearchFormats = QStringLiteral("web,mp3,wma,aac,ogg");

// Percent-encodes listener text or an id so that it stays one path segment: "AC/DC" becomes
// "AC%2FDC" rather than two segments. The encoded form is plain ASCII, so reading it as Latin-1
// loses nothing.
QString segment(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// Wraps a callback so it does nothing once the store is gone.
template <typename Fn>
auto whileAlive(const std::shared_ptr<int>& alive, Fn fn) {
  // Only a weak pointer is captured: a shared one would keep the token alive and the check would
  // never see it expire. Once it has expired the answer is dropped silently, and neither success
  // nor failure is reported.
  return [life = std::weak_ptr<int>(alive), fn = std::move(fn)](auto&&... args) {
    if (!life.expired()) fn(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace

// The function returned is set even when `failure` is empty, so the client is handed something it
// can call either way.
DataStore::Failure DataStore::passFailure(Failure failure) const {
  return whileAlive(alive_, [failure](const DirectoryError& error) {
    if (failure) failure(error);
  });
}

// Reads the token at the moment of the call, so a request built before login goes out without one.
// `params` is a copy; the caller's list is not touched.
QList<QPair<QString, QString>> DataStore::withToken(QList<QPair<QString, QString>> params) const {
  if (!sessionToken_.isEmpty()) params.append({QStringLiteral("token"), sessionToken_});
  return params;
}

// On a good run `success` is called twice: with true for the lists from the files, before this
// returns, then with false once the directory has answered. `failure` can therefore still follow a
// first success.
void DataStore::getLocalStationsWithSuccess(std::function<void(bool)> success, Failure failure) {
  // A file that gives no list leaves the one in memory as it is.
  if (auto local = loadStationsArrayFromFile(localStationsFilePath())) localStations_ = *local;
  if (auto favorites = loadStationsArrayFromFile(favoritesFilePath())) favorites_ = *favorites;
  prepareStationsForDisplay();
  if (success) success(true);
  fetchLocalStationsWithSuccess(
      [success] {
        if (success) success(false);
      },
      std::move(failure));
}

void DataStore::fetchLocalStationsWithSuccess(std::function<void()> success, Failure failure) {
  client_.get(
      QStringLiteral("local"),
      {{QStringLiteral("format"), kLocalFormats}, {QStringLiteral("size"), QStringLiteral("400")}},
      whileAlive(alive_,
                 [this, success](const QJsonValue& answer) {
                   // The list, its file and the display list are brought up to date in that order
                   // before the callback, which can then read any of them. An answer that is no
                   // JSON object reaches the parser as an empty one.
                   localStations_ = parseStationList(answer.toObject());
                   saveStations(localStations_, localStationsFilePath());
                   prepareStationsForDisplay();
                   if (success) success();
                 }),
      passFailure(failure));
}

void DataStore::searchStationsWithText(const QString& text,
                                       std::function<void(const StationList&)> success,
                                       Failure failure) {
  const QString key = searchCacheKey(text);
  const QVariant cached = dataCache_.getObjectWithKey(key);
  // A miss gives a variant that holds no station list. A cached empty list does count as a hit, so
  // a search that found nothing is answered from here too, without a request.
  if (cached.canConvert<StationList>()) {
    if (success) success(cached.value<StationList>());
    return;
  }
  client_.get(
      QStringLiteral("search/") + segment(text),
      {{QStringLiteral("format"), kSearchFormats}, {QStringLiteral("size"), QStringLiteral("400")}},
      whileAlive(alive_,
                 [this, key, success](const QJsonValue& answer) {
                   const StationList found = parseStationList(answer.toObject());
                   dataCache_.addObject(QVariant::fromValue(found), key);
                   if (success) success(found);
                 }),
      passFailure(failure));
}

void DataStore::getTextsWithSuccess(std::function<void()> success, Failure failure) {
  client_.postMultipart(
      QStringLiteral("texts"), {{QStringLiteral("areas"), QStringLiteral("vlmac")}},
      whileAlive(alive_,
                 [this, success](const QJsonValue& answer) {
                   // Texts are merged: a name already known gets the new value, and one absent
                   // from this answer keeps the old.
                   for (const QJsonValue& element :
                        answer.toObject().value(QLatin1String("response")).toArray()) {
                     const QJsonObject o = element.toObject();
                     texts_.insert(o.value(QLatin1String("name")).toString(),
                                   o.value(QLatin1String("value")).toVariant());
                   }
                   if (success) success();
                 }),
      passFailure(failure));
}

// Runs in two steps: the login stores the token, then the texts are fetched with the same
// callbacks. `success` thus means both worked, while `failure` may come from the texts alone, with
// the token already set.
void DataStore::loginUserWithSuccess(std::function<void()> success, Failure failure) {
  client_.postMultipart(QStringLiteral("user/login"), {{QStringLiteral("device"), userUUID()}},
                        whileAlive(alive_,
                                   [this, success, failure](const QJsonValue& answer) {
                                     // The token sits at response.session.token. If a level is
                                     // missing the chain yields an empty string, which the rest of
                                     // the store treats as not logged in.
                                     sessionToken_ = answer.toObject()
                                                         .value(QLatin1String("response"))
                                                         .toObject()
                                                         .value(QLatin1String("session"))
                                                         .toObject()
                                                         .value(QLatin1String("token"))
                                                         .toString();
                                     // Favourites changed while there was no token go now.
                                     sendFavoriteChanges();
                                     getTextsWithSuccess(success, failure);
                                   }),
                        passFailure(failure));
}

void DataStore::reportStream(const Stream& stream, bool success) {
  if (stream.streamId.isEmpty()) return;  // an address of the listener's own
  // The outcome is of no interest to anyone.
  client_.get(
      QStringLiteral("log/") + segment(stream.streamId),
      {{QStringLiteral("success"), success ? QStringLiteral("true") : QStringLiteral("false")}}, {},
      {});
}

void DataStore::sendRequestWithStationName(const QString& name, const QString& remark,
                                           const QString& email, std::function<void()> success,
                                           Failure failure) {
  postRememberingEmail(QStringLiteral("user/report"),
                       {{QStringLiteral("station_name"), name},
                        {QStringLiteral("remark"), remark},
                        {QStringLiteral("email"), email},
                        {QStringLiteral("report"), QStringLiteral("STATION_ADD")}},
                       email, std::move(success), std::move(failure));
}

void DataStore::sendContactusWithEmail(const QString& email, const QString& message,
                                       std::function<void()> success, Failure failure) {
  postRememberingEmail(QStringLiteral("user/contact"),
                       {{QStringLiteral("email"), email}, {QStringLiteral("message"), message}},
                       email, std::move(success), std::move(failure));
}

// Shared by station requests and contact messages. `email` comes separately from `params`, where
// it is already a field to send, so that it can be remembered once the service accepts the
// message. A failed request does not reach that step.
void DataStore::postRememberingEmail(const QString& path, QList<QPair<QString, QString>> params,
                                     const QString& email, std::function<void()> success,
                                     Failure failure) {
  client_.postMultipart(path, withToken(std::move(params)),
                        whileAlive(alive_,
                                   [this, email, success](const QJsonValue&) {
                                     // Kept only for a caller that listens for the outcome.
                                     if (!success) return;
                                     updateLastEmail(email);
                                     success();
                                   }),
                        passFailure(failure));
}

void DataStore::getFavoritesWithSuccess(std::function<void()> success, Failure failure) {
  // Changes the directory acknowledges while this list travels are not in it.
  auto acknowledged = std::make_shared<QList<FavoriteChange>>();
  // Each request has its own log, which favoriteChangeAnswered() appends to. removeOne() compares
  // the shared pointers, not the contents, so two requests under way with equal logs still take
  // out their own.
  fetchesInFlight_ << acknowledged;
  // Has to run on either outcome, or the log would go on collecting changes after its request had
  // ended. This is why the failure path below does not simply use passFailure().
  const auto done = [this, acknowledged] { fetchesInFlight_.removeOne(acknowledged); };
  client_.get(QStringLiteral("/user/favorites"), withToken({}),
              whileAlive(alive_,
                         [this, success, acknowledged, done](const QJsonValue& answer) {
                           done();
                           favorites_ = parseStationList(answer.toObject());
                           // The directory's list, with what it has heard of since it
                           // made it and what it has not heard of yet.
                           const QList<FavoriteChange> later = *acknowledged + pendingFavorites_;
                           // Replayed oldest first, so the last change to a station wins. Taking
                           // the station out before adding it keeps a change the list already
                           // includes from making a duplicate. With A and B received, "add C"
                           // acknowledged and "remove A" pending, the result is B and C.
                           for (const FavoriteChange& c : later) {
                             favorites_.removeIf(
                                 [&](const StationRef& s) { return s->isEqual(c.station.get()); });
                             if (c.add) favorites_ << c.station;
                           }
                           // Replayed additions land at the end and need sorting in; with nothing
                           // replayed the directory's own order stands.
                           if (!later.isEmpty()) sortFavorites();
                           saveFavorites();
                           prepareStationsForDisplay();
                           if (success) success();
                         }),
              whileAlive(alive_, [done, failure](const DirectoryError& error) {
                done();
                if (failure) failure(error);
              }));
}

void DataStore::sortFavorites() {
  // Plain string order of the names, as the service keeps them.
  std::stable_sort(favorites_.begin(), favorites_.end(),
                   [](const StationRef& a, const StationRef& b) {
                     // Case counts, so "Zebra" comes before "alpha". Stations of equal name keep
                     // their relative order, because the sort is stable.
                     return QString::compare(a->mainText, b->mainText, Qt::CaseSensitive) < 0;
                   });
}

void DataStore::addFavorite(const StationRef& station) {
  favorites_ << station;
  sortFavorites();
  saveFavorites();
  queueFavoriteChange(true, station);
  prepareStationsForDisplay();
}

void DataStore::removeFavorite(const StationRef& station) {
  // Matches with isEqual() rather than by pointer, since the same station may be held as separate
  // objects decoded from different answers or files.
  favorites_.removeIf([&](const StationRef& s) { return s->isEqual(station.get()); });
  saveFavorites();
  queueFavoriteChange(false, station);
  prepareStationsForDisplay();
}

// With "add A" waiting, "remove A" empties the queue. If "add A" is already on its way, index 0 is
// out of bounds for the search, so "remove A" is queued behind it and sent after its answer.
void DataStore::queueFavoriteChange(bool add, const StationRef& station) {
  // A change that undoes one still waiting (not on its way) cancels it:
  // the directory need hear of neither.
  for (qsizetype i = pendingFavorites_.size() - 1; i >= (favoriteSending_ ? 1 : 0); --i) {
    // The search runs from the newest entry back, and the first match decides: only the latest
    // waiting change to a station can be cancelled.
    if (!pendingFavorites_[i].station->isEqual(station.get())) continue;
    if (pendingFavorites_[i].add != add) {
      pendingFavorites_.removeAt(i);
      savePendingFavorites();
      return;
    }
    break;
  }
  pendingFavorites_.append({add, station});
  // Saved before it is sent, so a change survives the program ending while the request is under
  // way.
  savePendingFavorites();
  sendFavoriteChanges();
}

void DataStore::networkCameBack() {
  if (favoriteRetry_) favoriteRetry_->now();
}

void DataStore::sendFavoriteChanges() {
  // Without a token the directory would refuse it: the next login sends it.
  if (favoriteSending_ || pendingFavorites_.isEmpty() || sessionToken_.isEmpty()) return;
  // This attempt takes the place of a scheduled one.
  if (favoriteRetry_) favoriteRetry_->stop();
  favoriteSending_ = true;
  // A copy: the entry itself stays at the head of the queue, and in the file, until the directory
  // has answered.
  const FavoriteChange change = pendingFavorites_.first();
  // The token as it is now, not as it was when the heart was clicked.
  auto answered = whileAlive(alive_, [this, change](const std::optional<DirectoryError>& error) {
    favoriteChangeAnswered(change, error);
  });
  // Both outcomes go through one handler, where an empty error means the directory accepted the
  // change.
  const auto ok = [answered](const QJsonValue&) { answered(std::nullopt); };
  const auto failed = [answered](const DirectoryError& e) { answered(e); };
  if (change.add)
    client_.postMultipart(QStringLiteral("user/favorites/new"),
                          withToken({{QStringLiteral("id"), change.station->stationId}}), ok,
                          failed);
  else
    client_.deleteResource(QStringLiteral("/user/favorites/") + segment(change.station->stationId),
                           withToken({}), ok, failed);
}

// Sorts the answer into four cases. Success, or 404 for a removal, completes the change; another
// lasting refusal, such as 404 for an addition, undoes it; 401 leads to a new login; anything
// else, such as no answer, 429 or 500, waits for another try. In the last two the change stays at
// the head of the queue.
void DataStore::favoriteChangeAnswered(const FavoriteChange& change,
                                       const std::optional<DirectoryError>& error) {
  favoriteSending_ = false;
  // A removal the directory never held has what it asked for.
  const bool done = !error || (!change.add && error->status == 404);
  // refused() is also true for a 404, so `done` has to be tested before it below, or a removal the
  // directory never held would be undone.
  if (done || error->refused()) {
    // Compared by pointer, so only the very entry that was sent is taken off.
    if (!pendingFavorites_.isEmpty() && pendingFavorites_.first().station == change.station)
      pendingFavorites_.removeFirst();
    savePendingFavorites();
  }
  if (done) {
    // Whether a list under way was made before or after this change cannot be told here, so each
    // one gets it; replaying it twice does no harm.
    for (const auto& fetch : fetchesInFlight_) fetch->append(change);
    // The token evidently works, so a later 401 may again try one login.
    favoriteReloginTried_ = false;
    if (favoriteRetry_) favoriteRetry_->succeeded();
    // A removal answered with 404 changed nothing at the directory and is not counted.
    if (!error && analytics_)
      analytics_->reportEventWithCategory(
          QStringLiteral("stations"),
          change.add ? QStringLiteral("add_favorite") : QStringLiteral("remove_favorite"),
          change.station->mainText);
    sendFavoriteChanges();
    return;
  }
  if (error->refused()) {
    // Undone here as the directory has it, and the listener is told.
    favorites_.removeIf([&](const StationRef& s) { return s->isEqual(change.station.get()); });
    if (!change.add) {
      favorites_ << change.station;
      sortFavorites();
    }
    saveFavorites();
    prepareStationsForDisplay();
    // Called after the lists are restored, so the handler sees them as they now stand. The queue
    // then moves on, and one refusal does not hold up the changes behind it.
    if (favoriteRefused_) favoriteRefused_(change.station, change.add, *error);
    sendFavoriteChanges();
    return;
  }
  if (error->status == 401) {
    // The token ran out or the directory forgot it: one new login, whose
    // success sends the change again. Refused again, it waits for the next
    // login rather than ask over and over.
    if (!favoriteReloginTried_) {
      favoriteReloginTried_ = true;
      // Cleared before the login, so that if the login fails retryFavoritesNow() finds no token
      // and logs in again instead of sending with the old one.
      sessionToken_.clear();
      loginUserWithSuccess({}, [this](const DirectoryError&) { retryFavoritesLater(); });
    }
    return;
  }
  // No answer, or one that may change (a 5xx, 429): the change waits.
  retryFavoritesLater();
}

void DataStore::retryFavoritesLater() {
  // It goes with the store: no try can outlive it.
  if (!favoriteRetry_)
    favoriteRetry_ =
        std::make_unique<Retry>(kLongestFavoritePauseSeconds, [this] { retryFavoritesNow(); });
  favoriteRetry_->later();
}

// A login can fail at its texts step with the token already stored; the next try then sends the
// changes directly instead of logging in again.
void DataStore::retryFavoritesNow() {
  if (favoriteRetry_) favoriteRetry_->stop();
  // Still no token (its login failed too): logging in sends them.
  if (sessionToken_.isEmpty())
    loginUserWithSuccess({}, [this](const DirectoryError&) { retryFavoritesLater(); });
  else
    sendFavoriteChanges();
}

void DataStore::loadPendingFavorites() {
  const QString path = pendingFavoritesFilePath();
  if (path.isEmpty()) return;
  const std::optional<QCborValue> root = KeyedArchive::readRoot(path);
  if (!root || !root->isArray()) return;
  for (const QCborValue& v : root->toArray()) {
    // An entry of another kind, or one whose station cannot be decoded, is skipped by itself; the
    // rest keep their order, oldest first.
    if (!KeyedArchive::isObject(v, "FavoriteChange")) continue;
    const QCborMap m = v.toMap();
    StationRef station = StationObject::decode(m.value(QLatin1String("station")));
    if (!station) continue;
    pendingFavorites_.append(
        {KeyedArchive::getString(m, "change") != QLatin1String("remove"), station});
  }
}

// Rewrites the whole queue each time, as an empty array when nothing is left, so that finished
// changes are not sent again after a restart.
void DataStore::savePendingFavorites() {
  const QString path = pendingFavoritesFilePath();
  if (path.isEmpty()) return;
  QCborArray list;
  for (const FavoriteChange& c : pendingFavorites_) {
    QCborMap m = KeyedArchive::object("FavoriteChange");
    KeyedArchive::putString(m, "change", c.add ? QStringLiteral("add") : QStringLiteral("remove"));
    // The whole station is kept, not just its id: after a restart it may have to be laid over a
    // received list or put back when its removal is refused.
    m.insert(QLatin1String("station"), c.station->encode());
    list.append(m);
  }
  write(path, list);
}

}  // namespace velmora
