// The directory in PostgreSQL, for several instances behind a load
// balancer: everything a request may change (sessions, favourites and their
// cap, the failures counted per address, the catalogue version the list
// caches follow) lives in the database, so any instance answers any request.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Store.h"

namespace velmora::directory {

class PgConnection;

class PgStore : public Store {
 public:
  struct Options {
    std::string conninfo;  // a postgresql:// URI
    std::string password;  // from the settings file; empty: libpq's own (PGPASSFILE)
    // What one statement may take before the request gets a 503; 0: no limit
    // (imports).
    int statementTimeoutMs = 5000;
  };
  // Connects and brings the schema up to date; throws DatabaseError.
  explicit PgStore(Options options);
  ~PgStore() override;

  std::vector<int64_t> local(const std::vector<std::string>& countries,
                             const ListRequest& request) override;
  std::vector<int64_t> search(const std::vector<std::string>& words,
                              const ListRequest& request) override;
  std::vector<std::string> stationJson(const std::vector<int64_t>& ids) override;
  std::optional<std::string> details(const std::string& stationId,
                                     const std::vector<std::string>& formats) override;
  bool logPlay(int64_t stream, bool success, int failingAfter) override;
  bool streamExists(int64_t stream) override;
  bool countFailure(const std::string& address, int64_t stream) override;
  int64_t catalogueVersion() override;
  WriteCounts writeStations(const std::function<const StationRecord*()>& next) override;
  void addSession(const std::string& tokenHash, const std::string& device, int64_t expires,
                  int64_t now) override;
  std::optional<std::string> deviceForToken(const std::string& tokenHash, int64_t now) override;
  void expireSessionsOf(const std::string& device, int64_t now) override;
  std::vector<int64_t> favorites(const std::string& device) override;
  FavoriteChange addFavorite(const std::string& device, const std::string& stationId, int64_t now,
                             int max) override;
  FavoriteChange removeFavorite(const std::string& device, const std::string& stationId) override;
  void addStationRequest(const std::string& device, const std::string& kind,
                         const std::string& stationName, const std::string& remark,
                         const std::string& email, int64_t now) override;
  void addMessage(const std::string& device, const std::string& email, const std::string& message,
                  int64_t now) override;
  bool ping() override;

 private:
  // The calling thread's connection, made when there is none or the last
  // one broke. While the server was just found unreachable, throws at once
  // rather than have every request wait on a connection attempt of its own.
  PgConnection& connection();
  // Runs `work` on the thread's connection; a connection that broke under
  // it is dropped, so the next request connects afresh.
  template <class Work>
  auto with(Work work) -> decltype(work(std::declval<PgConnection&>()));

  const std::vector<std::pair<std::string, std::string>> params_;  // immutable after construction
  const uint64_t id_;                            // tells this store's per-thread connections apart
  std::atomic<int64_t> unreachableUntilMs_{0};   // steady clock; any thread
  std::atomic<uint32_t> failureCounts_{0};       // any thread
  std::atomic<int64_t> version_{0};              // any thread
  std::atomic<int64_t> versionFreshUntilMs_{0};  // steady clock; any thread
};

}  // namespace velmora::directory
