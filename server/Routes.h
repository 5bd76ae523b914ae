// What the directory answers: the route table with its handlers, and the one
// place where what a handler throws becomes an error answer. dispatch() runs
// on every HTTP worker thread at once. The table is filled by the constructor
// and only read after it, so it takes no lock; what the handlers share guards
// itself: the catalogue and the accounts work through each thread's own
// database connection (the catalogue's station JSON has a lock of its own),
// and the rate limiters and the list cache each have a mutex. The failures
// counted per address are the store's, so instances sharing a database
// share them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Accounts.h"
#include "Catalogue.h"
#include "Config.h"
#include "ListCache.h"
#include "RateLimiter.h"

namespace velmora::directory {

struct Request;
struct Response;

class Routes {
 public:
  // `serviceConfig` is the service's and outlives the routes.
  Routes(Store& store, const ServiceConfig& serviceConfig);
  // The handlers hold on to this object.
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // Answers a request that has arrived whole, into `res`: the handler's
  // answer, or an error (404 and 405 for a request no route takes).
  void dispatch(const Request& req, Response& res);

 private:
  struct Route {
    const char* method;
    const char* path;
    bool prefix;  // the path and then one segment
    std::function<void(const Request&, Response&)> handler;
  };

  void limit(RateLimiter& limiter, const Request& req, Response& res);
  std::string device(const Request& req);
  // A list answer whose stations come from the cache, or are found and cached.
  std::string cachedList(const std::string& key, const std::function<std::vector<int64_t>()>& find);

  const ServiceConfig& config;
  Store& store;
  Catalogue catalogue;
  Accounts accounts;
  RateLimiter loginLimit, reportLimit, contactLimit, playLogLimit, favoriteLimit;
  ListCache cache;
  std::vector<Route> table;
};

}  // namespace velmora::directory
