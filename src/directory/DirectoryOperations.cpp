// The data store's conversations with the directory service.
#include <QJsonArray>
#include <QUrl>

#include <algorithm>

#include "directory/DataStore.h"
#include "directory/VelmoraAPIClient.h"
#include "services/GoogleAnalyticsManager.h"

namespace velmora {

namespace {

const QString kLocalFormats = QStringLiteral("mp3,wma,aac,ogg,web");
const QString kSearchFormats = QStringLiteral("web,mp3,wma,aac,ogg");

QString segment(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// Wraps a callback so it does nothing once the store is gone.
template <typename Fn>
auto whileAlive(const std::shared_ptr<int>& alive, Fn fn) {
  return [life = std::weak_ptr<int>(alive), fn = std::move(fn)](auto&&... args) {
    if (!life.expired()) fn(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace

std::function<void(const QString&)> DataStore::passFailure(Failure failure) const {
  return whileAlive(alive_, [failure](const QString& error) {
    if (failure) failure(error);
  });
}

QList<QPair<QString, QString>> DataStore::withToken(QList<QPair<QString, QString>> params) const {
  if (!sessionToken_.isEmpty()) params.append({QStringLiteral("token"), sessionToken_});
  return params;
}

void DataStore::getLocalStationsWithSuccess(std::function<void(bool)> success, Failure failure) {
  if (auto local = loadStationsArrayFromFile(localStationsFilePath())) localStations_ = *local;
  if (auto favorites = loadStationsArrayFromFile(favoritesFilePath())) favorites_ = *favorites;
  prepareStationsForDisplay();
  if (success) success(true);
  client_.get(
      QStringLiteral("local"),
      {{QStringLiteral("format"), kLocalFormats}, {QStringLiteral("size"), QStringLiteral("400")}},
      whileAlive(alive_,
                 [this, success](const QJsonValue& answer) {
                   localStations_ = parseStationList(answer.toObject());
                   saveStations(localStations_, localStationsFilePath());
                   prepareStationsForDisplay();
                   if (success) success(false);
                 }),
      passFailure(failure));
}

void DataStore::searchStationsWithText(const QString& text,
                                       std::function<void(const StationList&)> success,
                                       Failure failure) {
  const QString key = searchCacheKey(text);
  const QVariant cached = dataCache_.getObjectWithKey(key);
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

void DataStore::loginUserWithSuccess(std::function<void()> success, Failure failure) {
  client_.postMultipart(QStringLiteral("user/login"), {{QStringLiteral("device"), userUUID()}},
                        whileAlive(alive_,
                                   [this, success, failure](const QJsonValue& answer) {
                                     sessionToken_ = answer.toObject()
                                                         .value(QLatin1String("response"))
                                                         .toObject()
                                                         .value(QLatin1String("session"))
                                                         .toObject()
                                                         .value(QLatin1String("token"))
                                                         .toString();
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
  client_.get(QStringLiteral("/user/favorites"), withToken({}),
              whileAlive(alive_,
                         [this, success](const QJsonValue& answer) {
                           favorites_ = parseStationList(answer.toObject());
                           saveFavorites();
                           prepareStationsForDisplay();
                           if (success) success();
                         }),
              passFailure(failure));
}

void DataStore::sendFavoriteChange(std::function<void(std::function<void()>)> send) {
  favoriteChanges_ << std::move(send);
  if (favoriteChanges_.size() == 1) sendNextFavoriteChange();  // else it waits its turn
}

void DataStore::sendNextFavoriteChange() {
  // `done` runs from the request's answer, never inside this call.
  favoriteChanges_.first()(whileAlive(alive_, [this] {
    favoriteChanges_.removeFirst();
    if (!favoriteChanges_.isEmpty()) sendNextFavoriteChange();
  }));
}

void DataStore::addFavorite(const StationRef& station) {
  favorites_ << station;
  // Plain string order of the names, as the service keeps them.
  std::stable_sort(favorites_.begin(), favorites_.end(),
                   [](const StationRef& a, const StationRef& b) {
                     return QString::compare(a->mainText, b->mainText, Qt::CaseSensitive) < 0;
                   });
  saveFavorites();
  const QString name = station->mainText;
  const auto params = withToken({{QStringLiteral("id"), station->stationId}});
  sendFavoriteChange([this, name, params](std::function<void()> done) {
    client_.postMultipart(
        QStringLiteral("user/favorites/new"), params,
        [name, done](const QJsonValue&) {
          GoogleAnalyticsManager::sharedInstance().reportEventWithCategory(
              QStringLiteral("stations"), QStringLiteral("add_favorite"), name);
          done();
        },
        [done](const QString&) { done(); });  // the station stays a favourite here
  });
  prepareStationsForDisplay();
}

void DataStore::removeFavorite(const StationRef& station) {
  favorites_.removeIf([&](const StationRef& s) { return s->isEqual(station.get()); });
  saveFavorites();
  const QString name = station->mainText;
  const QString path = QStringLiteral("/user/favorites/") + segment(station->stationId);
  const auto params = withToken({});
  sendFavoriteChange([this, name, path, params](std::function<void()> done) {
    client_.deleteResource(
        path, params,
        [name, done](const QJsonValue&) {
          GoogleAnalyticsManager::sharedInstance().reportEventWithCategory(
              QStringLiteral("stations"), QStringLiteral("remove_favorite"), name);
          done();
        },
        [done](const QString&) { done(); });
  });
  prepareStationsForDisplay();
}

}  // namespace velmora
