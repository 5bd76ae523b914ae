#pragma once

#include <QCborValue>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include "directory/DataCache.h"
#include "directory/DirectoryError.h"
#include "directory/StationObject.h"
#include "platform/Retry.h"
#include "services/UserData.h"

namespace velmora {

class GoogleAnalyticsManager;
class Preferences;
class VelmoraAPIClient;

// The one data store: the station lists the windows show, the favourites,
// the directory texts, the login token, the search cache and the active
// user, and the three files that keep the last station, the local stations
// and the favourites across restarts. Main thread only; file writes run on a
// background queue of their own, from snapshots taken when asked.
class DataStore {
 public:
  static DataStore& sharedInstance();

  // A store on its own folder, client and preferences (tests, tools).
  DataStore(QString folder, VelmoraAPIClient& client, Preferences& preferences);
  ~DataStore();  // waits for pending writes

  const StationList& localStations() const { return localStations_; }
  void setLocalStations(StationList list) { localStations_ = std::move(list); }
  const StationList& favorites() const { return favorites_; }
  void setFavorites(StationList list) { favorites_ = std::move(list); }
  // Where the directory's "download_url" text leads, or an empty address
  // when it is no web page.
  QUrl downloadUrl() const;
  // A favourite has this station's name.
  bool isFavorite(const StationObject& station) const;
  // Where the favourites' usage hits go (none until set); the manager is
  // handed this installation's client identifier in turn.
  void setAnalytics(GoogleAnalyticsManager& analytics);
  const StationList& stationsForDisplay() const { return stationsForDisplay_; }
  UserData& activeUser() { return activeUser_; }
  DataCache& dataCache() { return dataCache_; }
  QString sessionToken() const { return sessionToken_; }
  void setSessionToken(const QString& token) { sessionToken_ = token; }
  QHash<QString, QVariant>& textsDictionary() { return texts_; }

  std::shared_ptr<StationObject> lastStation() const;
  void setLastStation(const StationRef& station);
  std::optional<StationList> loadStationsArrayFromFile(const QString& path) const;
  void saveFavorites();
  // Writes a list in the background (the local-stations cache).
  void saveStations(const StationList& stations, const QString& path);
  // Blocks until every write asked for so far has finished.
  void waitForWrites();

  // Empty when the folder could not be made (then nothing is read or written).
  QString lastStationpath() const;
  QString localStationsFilePath() const;
  QString favoritesFilePath() const;
  QString pendingFavoritesFilePath() const;
  // The titles heard (player/TitleHistory), beside the store's own files.
  QString titleHistoryFilePath() const;

  bool hasCachedKey(const QString& key) const { return dataCache_.containsObjectWithKey(key); }
  QVariant textForKey(const QString& name) const { return texts_.value(name); }
  QString userUUID() { return activeUser_.userUUID(); }
  QString lastEmail() const;
  // Whether the directory's "latest_version" is newer than this program;
  // with `allowSkipping`, also newer than a version the listener skipped.
  bool isNewVersionAvailableAllowSkipping(bool allowSkipping) const;
  void updateLastEmail(const QString& address);

  // Decoding (station lists, the display list, station details).
  StationList parseStationList(const QJsonObject& answer) const;
  void prepareStationsForDisplay();
  void fillStationDataForStation(const StationRef& station, std::function<void()> success,
                                 std::function<void()> failure);

  // The directory operations (DirectoryOperations.cpp). Callbacks run on the
  // main thread; the first local-stations callback and a search answered
  // from the cache run before the call returns. Failures carry the client's
  // error text. Operations that need a token send none before a login has
  // succeeded, and the service's refusal reaches their failure callback.
  using Failure = std::function<void(const DirectoryError& error)>;
  void getLocalStationsWithSuccess(std::function<void(bool fromFiles)> success, Failure failure);
  void searchStationsWithText(const QString& text,
                              std::function<void(const StationList& found)> success,
                              Failure failure);
  void getTextsWithSuccess(std::function<void()> success, Failure failure);
  void loginUserWithSuccess(std::function<void()> success, Failure failure);
  void reportStream(const Stream& stream, bool success);
  void sendRequestWithStationName(const QString& name, const QString& remark, const QString& email,
                                  std::function<void()> success, Failure failure);
  void sendContactusWithEmail(const QString& email, const QString& message,
                              std::function<void()> success, Failure failure);
  void getFavoritesWithSuccess(std::function<void()> success, Failure failure);
  // The local list and its file change at once; the directory hears of it
  // as below.
  void addFavorite(const StationRef& station);
  void removeFavorite(const StationRef& station);
  // The local-stations request alone, without the files (another try while
  // the directory is out of reach).
  void fetchLocalStationsWithSuccess(std::function<void()> success, Failure failure);

  // Favourite changes the directory has not acknowledged yet, oldest first.
  // They are kept in "favoritespending.dat" across restarts, go out one
  // after the other once a login has given a token (a 401 logs in again and
  // tries once more), wait for the network when it is away, and are laid
  // over any favourites list the directory sends before it has them all.
  struct FavoriteChange {
    bool add = true;
    StationRef station;
  };
  const QList<FavoriteChange>& pendingFavoriteChanges() const { return pendingFavorites_; }
  // Sends what is pending, unless a change is on its way already.
  void sendFavoriteChanges();
  // The network is back: a change waiting for its next try goes now.
  void networkCameBack();
  // A change the directory refused for good (its cap, a station it does not
  // know) is undone here, and the listener must be told: `handler` hears
  // the station, whether it was an addition, and the directory's reason.
  using FavoriteRefused =
      std::function<void(const StationRef& station, bool wasAdd, const DirectoryError& why)>;
  void setFavoriteRefusedHandler(FavoriteRefused handler) { favoriteRefused_ = std::move(handler); }
  // The longest pause before another try of a change that found no directory.
  static constexpr int kLongestFavoritePauseSeconds = 30;
  static QString searchCacheKey(const QString& text) { return QStringLiteral("search_") + text; }

  // $XDG_DATA_HOME/velmora, made when missing; empty (and one log line) when
  // it cannot be made.
  static QString applicationSupportDirectory();

 private:
  QString pathFor(const char* name) const;
  // Writes a snapshot on the writer thread.
  void write(const QString& path, const QCborValue& snapshot);
  void queueFavoriteChange(bool add, const StationRef& station);
  void favoriteChangeAnswered(const FavoriteChange& change,
                              const std::optional<DirectoryError>& error);
  void retryFavoritesLater();
  void retryFavoritesNow();
  // What a change waits for outlives the program: read once, as the store is made.
  void loadPendingFavorites();
  void savePendingFavorites();
  void sortFavorites();
  // A station request or contact message; the address is kept on success.
  void postRememberingEmail(const QString& path, QList<QPair<QString, QString>> params,
                            const QString& email, std::function<void()> success, Failure failure);
  // The caller's failure callback, if any, while the store lives.
  Failure passFailure(Failure failure) const;
  // The token parameter, or none before the first login.
  QList<QPair<QString, QString>> withToken(QList<QPair<QString, QString>> params) const;

  QString folder_;  // immutable after construction
  VelmoraAPIClient& client_;
  Preferences& preferences_;
  StationList localStations_;
  StationList favorites_;
  StationList stationsForDisplay_;
  QHash<QString, QVariant> texts_;
  QString sessionToken_;
  DataCache dataCache_;
  UserData activeUser_;
  QThreadPool writer_;  // one thread: writes land in the order asked
  // Answers that arrive after the store is gone find this expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  QList<FavoriteChange> pendingFavorites_;  // the first is on its way while favoriteSending_
  // For each favourites list on its way: the changes acknowledged since it was asked for.
  QList<std::shared_ptr<QList<FavoriteChange>>> fetchesInFlight_;
  bool favoriteSending_ = false;
  bool favoriteReloginTried_ = false;     // since a change last went through
  std::unique_ptr<Retry> favoriteRetry_;  // made on first use, on the main thread
  FavoriteRefused favoriteRefused_;
  GoogleAnalyticsManager* analytics_ = nullptr;
};

}  // namespace velmora
