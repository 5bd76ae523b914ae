// What belongs to a device: its login tokens, favourites, station requests
// and contact messages. A device is known only by the identifier it logs in
// with; the token a login returns is what every later request shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Store.h"

namespace velmora::directory {

class Accounts {
 public:
  Accounts(Store& store, long long tokenLifetimeSeconds)
      : store_(store), lifetime_(tokenLifetimeSeconds) {}

  struct Session {
    std::string token;  // shown once, stored only as its digest
    int64_t expires;    // seconds since the epoch
  };
  Session login(const std::string& device);
  // The device of a token that exists and has not expired.
  std::optional<std::string> deviceForToken(const std::string& token);

  // The device's favourite stations (rowids), by name.
  std::vector<int64_t> favorites(const std::string& device);
  // A device's list is never paged, so it is kept to a size a client shows.
  static constexpr int kMaxFavorites = 1000;
  using Change = FavoriteChange;
  Change addFavorite(const std::string& device, const std::string& stationId);
  Change removeFavorite(const std::string& device, const std::string& stationId);

  void addStationRequest(const std::string& device, const std::string& kind,
                         const std::string& stationName, const std::string& remark,
                         const std::string& email);
  void addMessage(const std::string& device, const std::string& email, const std::string& message);

  // For tests and operators: age a token as if time had passed.
  void expireAllSessionsOf(const std::string& device);

 private:
  Store& store_;
  const long long lifetime_;
};

}  // namespace velmora::directory
