// The route table and its handlers (Routes.h): every HTTP worker thread at
// once; the table is only read, the shared parts lock for themselves.
#include "Routes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "AccessLog.h"
#include "ClientAddress.h"
#include "Exchange.h"
#include "Json.h"
#include "RequestText.h"

namespace velmora::directory {

namespace {

constexpr int kMaxListSize = 400;
constexpr int kDefaultListSize = 100;
constexpr size_t kMaxSearchLength = 100;  // code points; nobody types more into a search field

// Validity is checked before length because utf8Length counts code points of valid text only. The
// limit is therefore in characters, not bytes: 200 characters may take up to 800 bytes.
std::string checkedText(std::string value, const char* name, size_t maxLength) {
  if (!isValidUtf8(value)) throw badRequest(std::string(name) + " is not valid UTF-8");
  if (utf8Length(value) > maxLength)
    throw badRequest(std::string(name) + " is longer than " + std::to_string(maxLength) +
                     " characters");
  return value;
}

// An empty value counts as missing, so handlers can rely on getting at least one byte.
std::string required(const Request& req, const char* name, size_t maxLength) {
  auto value = req.param(name);
  if (!value || value->empty()) throw badRequest(std::string("missing parameter \"") + name + "\"");
  return checkedText(std::move(*value), name, maxLength);
}

// An absent parameter becomes an empty string, which passes both checks.
std::string optionalText(const Request& req, const char* name, size_t maxLength) {
  return checkedText(req.param(name).value_or(std::string()), name, maxLength);
}

// Reads the list parameters that several routes share. Without "format" the list of formats stays
// empty; without "size" the default applies.
ListRequest listRequest(const Request& req) {
  ListRequest list;
  if (auto formats = req.param("format")) {
    list.formats = formatList(checkedText(*formats, "format", 200));
    if (list.formats.size() > 16) throw badRequest("more than 16 formats");
  }
  if (auto size = req.param("size")) {
    char* end = nullptr;
    const long n = std::strtol(size->c_str(), &end, 10);
    // The end pointer must reach the terminator, so "12abc" is refused, and so are 0 and negative
    // numbers.
    if (size->empty() || *end != '\0' || n < 1)
      throw badRequest("size must be a whole number from 1 to 400");
    // A larger size is cut, not refused: 1000 becomes 400. A number too large for long comes back
    // from strtol as LONG_MAX and is cut the same way.
    list.size = int(std::min<long>(n, kMaxListSize));
  } else {
    list.size = kDefaultListSize;
  }
  return list;
}

// The part of a cache key that size and formats decide: 100 with mp3 and aac gives "100,mp3,aac".
// The order of the formats counts, so the same two the other way round are cached separately.
std::string listKey(const ListRequest& list) {
  std::string key = std::to_string(list.size);
  for (const std::string& f : list.formats) key += "," + f;
  return key;
}

// Works on the raw target, not on the path dispatch() matched, so that an escaped slash in an id
// or a search text can be told from a real separator. The decoded text still has to pass the UTF-8
// check, since escapes can spell any byte.
std::string segment(const Request& req, std::string_view prefix, const char* what) {
  auto value = pathSegment(req.target, prefix);
  if (!value) throw badRequest(std::string(what) + " must be one percent-encoded path segment");
  return checkedText(std::move(*value), what, 200);
}

}  // namespace

// Fills the table that dispatch() walks in order. The initializers below read config, which works
// because the class declares it before the members that need it. Login, report and contact take
// the same configured rate but have a limiter each, so using up one leaves the others untouched.
// Handlers report failure by throwing; dispatch() writes the error answer.
Routes::Routes(Store& database, const ServiceConfig& serviceConfig)
    : config(serviceConfig),
      store(database),
      catalogue(database),
      accounts(database, config.tokenLifetimeSeconds),
      loginLimit(config.rateLimitPerMinute),
      reportLimit(config.rateLimitPerMinute),
      contactLimit(config.rateLimitPerMinute),
      playLogLimit(config.playLogsPerMinute),
      favoriteLimit(config.favoriteChangesPerMinute) {
  using Req = const Request&;
  using Res = Response&;

  // For load balancers: 200 only while the database answers, so an instance
  // cut off from it is taken out of rotation. It needs no key (a health
  // check may not be able to send one) and tells nothing but that.
  table.push_back({"GET", "/health", false, [this](Req, Res res) {
                     if (!store.ping())
                       throw ApiError{503, "unavailable", "the database does not answer"};
                     sendJson(res, 200, okEnvelope("{\"database\":\"ok\"}"));
                   }});

  table.push_back({"GET", "/local", false, [this](Req req, Res res) {
                     const ListRequest list = listRequest(req);
                     std::vector<std::string> countries =
                         regionsFromAcceptLanguage(req.header("Accept-Language").value_or(""));
                     // Cut before the default is added, so a long header cannot push the default
                     // country out; at most five countries reach the catalogue.
                     if (countries.size() > 4) countries.resize(4);
                     if (!config.defaultCountry.empty()) countries.push_back(config.defaultCountry);
                     // With "de-AT, en-GB", a default of DE and no parameters, the key is
                     // "local|100|AT|GB|DE". The order of the countries is kept in it, as it is in
                     // the call.
                     std::string key = "local|" + listKey(list);
                     for (const std::string& c : countries) key += "|" + c;
                     sendJson(res, 200,
                              cachedList(key, [&] { return catalogue.local(countries, list); }));
                   }});

  table.push_back({"GET", "/search/", true, [this](Req req, Res res) {
                     std::string text = segment(req, "/search/", "the search text");
                     // segment() already stops at 200 characters; this is the tighter limit for
                     // searches.
                     if (utf8Length(text) > kMaxSearchLength)
                       throw badRequest("the search text is longer than " +
                                        std::to_string(kMaxSearchLength) + " characters");
                     const ListRequest list = listRequest(req);
                     const std::vector<std::string> words = searchWords(text);
                     // Built from the words, not the raw text, so texts that split into the same
                     // words share one cached list.
                     std::string key = "search|" + listKey(list);
                     for (const std::string& w : words) key += "|" + w;
                     sendJson(res, 200,
                              cachedList(key, [&] { return catalogue.search(words, list); }));
                   }});

  table.push_back({"GET", "/station/", true, [this](Req req, Res res) {
                     const std::string id = segment(req, "/station/", "the station id");
                     // Only the formats are used here, but a malformed size is still refused with
                     // a 400.
                     const ListRequest list = listRequest(req);
                     auto details = catalogue.details(id, list.formats);
                     if (!details)
                       throw ApiError{404, "not_found", "no station with id \"" + id + "\""};
                     sendJson(res, 200, okEnvelope(*details));
                   }});

  table.push_back({"GET", "/log/", true, [this](Req req, Res res) {
                     // Comes before any parsing, so malformed requests use up the allowance too.
                     limit(playLogLimit, req, res);
                     const std::string id = segment(req, "/log/", "the stream id");
                     const auto success = req.param("success");
                     if (!success || (*success != "true" && *success != "false"))
                       throw badRequest("success must be true or false");
                     // The order of the next steps matters for a failure: the stream must be known
                     // to exist before its number is dereferenced and a failure is counted against
                     // it. A success skips both checks and leaves it to logPlay to notice an
                     // unknown stream.
                     const bool played = *success == "true";
                     // A failure already counted from this address is answered
                     // as usual and changes nothing.
                     if (!played && !catalogue.streamExists(id))
                       throw ApiError{404, "not_found", "no stream with id \"" + id + "\""};
                     // Keyed by the number: "7" and "007" are one stream.
                     if (!played && !store.countFailure(addressKey(req.address),
                                                        *Catalogue::streamNumber(id))) {
                       sendJson(res, 200, okEnvelope("{}"));
                       return;
                     }
                     // Reached by each success and by a failure that countFailure accepted. A
                     // false result here also covers a stream that is gone since the check above.
                     if (!catalogue.logPlay(id, played, config.failingAfter))
                       throw ApiError{404, "not_found", "no stream with id \"" + id + "\""};
                     sendJson(res, 200, okEnvelope("{}"));
                   }});

  // The ids are read from the accounts on each request and do not pass through the list cache, so
  // a change of favourites shows at once.
  table.push_back({"GET", "/user/favorites", false, [this](Req req, Res res) {
                     sendJson(res, 200,
                              okEnvelope(catalogue.stationList(accounts.favorites(device(req)),
                                                               catalogue.version())));
                   }});

  table.push_back(
      {"POST", "/texts", false, [this](Req req, Res res) {
         const std::string areas = required(req, "areas", 200);
         JsonWriter w;
         w.beginArray();
         // formatList lower-cases the names, so an area in the configuration is found only if its
         // key is lower case. Unknown areas are skipped without an error, and the entries of all
         // requested areas land in one flat array.
         for (const std::string& area : formatList(areas)) {
           auto it = config.texts.find(area);
           if (it == config.texts.end()) continue;
           for (const auto& [name, value] : it->second)
             w.beginObject().key("name").value(name).key("value").value(value).endObject();
         }
         w.endArray();
         sendJson(res, 200, okEnvelope(w.str()));
       }});

  table.push_back(
      {"POST", "/user/login", false, [this](Req req, Res res) {
         limit(loginLimit, req, res);
         const std::string device = required(req, "device", 128);
         // Keeps the identifier to plain ASCII; the 128 characters allowed above are then also 128
         // bytes.
         if (device.find_first_not_of(
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:") !=
             std::string::npos)
           throw badRequest(
               "the device identifier holds characters other than letters, digits and -_.:");
         const Accounts::Session session = accounts.login(device);
         JsonWriter w;
         w.beginObject().key("session").beginObject();
         w.key("token").value(session.token).key("expires").value(session.expires);
         w.endObject().endObject();
         sendJson(res, 200, okEnvelope(w.str()));
       }});

  table.push_back({"POST", "/user/report", false, [this](Req req, Res res) {
                     // Ahead of the token check, so a refused request costs no session lookup and
                     // attempts with a bad token count against the address.
                     limit(reportLimit, req, res);
                     // The explicit this-> is needed: the new variable is already in scope in its
                     // own initializer and hides the method.
                     const std::string device = this->device(req);
                     const std::string kind = required(req, "report", 32);
                     const std::string name = required(req, "station_name", 200);
                     const std::string remark = optionalText(req, "remark", 5000);
                     const std::string email = required(req, "email", 254);
                     accounts.addStationRequest(device, kind, name, remark, email);
                     sendJson(res, 200, okEnvelope("{}"));
                   }});

  table.push_back({"POST", "/user/contact", false, [this](Req req, Res res) {
                     limit(contactLimit, req, res);
                     const std::string device = this->device(req);
                     const std::string email = required(req, "email", 254);
                     // Up to 10000 characters, which can be 40000 bytes in UTF-8.
                     const std::string message = required(req, "message", 10000);
                     accounts.addMessage(device, email, message);
                     sendJson(res, 200, okEnvelope("{}"));
                   }});

  // A device keeps at most kMaxFavorites, but devices cost one login each:
  // without a limit per address, one address could write rows without end.
  table.push_back({"POST", "/user/favorites/new", false, [this](Req req, Res res) {
                     limit(favoriteLimit, req, res);
                     const std::string device = this->device(req);
                     const std::string id = required(req, "id", 200);
                     switch (accounts.addFavorite(device, id)) {
                       case Accounts::Change::UnknownStation:
                         throw ApiError{404, "not_found", "no station with id \"" + id + "\""};
                       case Accounts::Change::TooMany:
                         throw ApiError{409, "too_many_favorites",
                                        "a device keeps at most " +
                                            std::to_string(Accounts::kMaxFavorites) +
                                            " favourites; remove one first"};
                       // Any outcome other than the two refusals above is answered as success.
                       default:
                         break;
                     }
                     sendJson(res, 200, okEnvelope("{}"));
                   }});

  table.push_back({"DELETE", "/user/favorites/", true, [this](Req req, Res res) {
                     limit(favoriteLimit, req, res);
                     const std::string device = this->device(req);
                     const std::string id = segment(req, "/user/favorites/", "the station id");
                     // Every result but Done gives the same 404, whether the station is unknown or
                     // just not among the favourites.
                     if (accounts.removeFavorite(device, id) != Accounts::Change::Done)
                       throw ApiError{404, "not_found",
                                      "this device holds no favourite with id \"" + id + "\""};
                     sendJson(res, 200, okEnvelope("{}"));
                   }});
}

// Finds the first route that fits both path and method, runs it and turns what it throws into an
// answer. Since the table order decides, a new route has to be placed with the prefix routes in
// mind that could match its path earlier.
void Routes::dispatch(const Request& req, Response& res) {
  // HEAD is answered as GET; the library leaves the body out.
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  const Route* samePath = nullptr;
  for (const Route& r : table) {
    // rfind with position 0 tests only the start of the path, so it is a "starts with" check.
    const bool matches = r.prefix ? req.path.rfind(r.path, 0) == 0 : req.path == r.path;
    if (!matches) continue;
    // A wrong method does not end the search: DELETE /user/favorites/new passes over the POST
    // route for that exact path and reaches the DELETE prefix route behind it. The first mismatch
    // is remembered for the 405.
    if (method != r.method) {
      if (!samePath) samePath = &r;
      continue;
    }
    try {
      r.handler(req, res);
    } catch (const ApiError& e) {
      sendError(res, e);
    } catch (const DatabaseError& e) {
      // The details go to the log only; the client gets a fixed text. The same holds for the 500
      // below, while an ApiError's own text is sent to the client.
      std::fprintf(stderr, "velmora-directory: %s %s: %s\n", logField(req.method).c_str(),
                   logField(req.path).c_str(), e.what());
      sendError(res, {503, "unavailable", "the directory cannot answer right now"});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora-directory: %s %s: %s\n", logField(req.method).c_str(),
                   logField(req.path).c_str(), e.what());
      sendError(res, {500, "internal", "the directory failed to answer"});
    }
    return;
  }
  // A known path asked with the wrong method is told which one it takes.
  if (samePath) {
    res.setHeader("Allow", samePath->method);
    sendError(res, {405, "method_not_allowed",
                    req.method + " is not allowed here; use " + samePath->method});
    return;
  }
  sendError(res, {404, "not_found", "no such request: " + req.method + " " + req.path});
}

// Takes one token from the address's bucket or throws a 429. At 10 requests a minute, a bucket
// holding 0.4 tokens lacks 0.6, which takes 3.6 seconds to refill, so the client is told 4.
void Routes::limit(RateLimiter& limiter, const Request& req, Response& res) {
  int retryAfter = 0;
  if (!limiter.allow(addressKey(req.address), &retryAfter)) {
    // Set before the throw, because the error carries only a status, a code and a text.
    res.setHeader("Retry-After", std::to_string(retryAfter));
    throw ApiError{
        429, "too_many_requests",
        "too many requests from this address; try again in " + std::to_string(retryAfter) + " s"};
  }
}

// The login check for the handlers that call it: returns the device behind the token, or throws a
// 401. A missing token is also a 401, not the 400 that required() would give.
std::string Routes::device(const Request& req) {
  const auto token = req.param("token");
  if (!token || token->empty())
    throw ApiError{401, "unauthorized", "this request needs the token of a login"};
  auto device = accounts.deviceForToken(*token);
  if (!device) throw ApiError{401, "unauthorized", "the token is unknown or has expired"};
  return *device;
}

std::string Routes::cachedList(const std::string& key,
                               const std::function<std::vector<int64_t>()>& find) {
  // Read once and before find(). If the catalogue changes in between, a newer list is filed under
  // the older version; reading the version afterwards could file an outdated list under the new
  // one.
  const int64_t version = catalogue.version();
  ListCache::Ids ids = cache.find(key, version);
  // Tests the pointer, not the list: an empty result is cached like any other. Two threads that
  // miss together both run find() and both store their result.
  if (!ids) {
    ids = std::make_shared<const std::vector<int64_t>>(find());
    // Not reached when find() throws, so a failed lookup leaves nothing in the cache.
    cache.store(key, version, ids);
  }
  return okEnvelope(catalogue.stationList(*ids, version));
}

}  // namespace velmora::directory
