// One request and its answer, as the HTTP layer (Service.cpp), the routes
// and the access log share them; not for use outside the service. A Request
// belongs to its connection and is touched only by the HTTP worker thread
// that serves that connection, so it needs no lock.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Json.h"

namespace velmora::directory {

using Clock = std::chrono::steady_clock;

// A 4xx/5xx answer the handlers throw; the service turns it into JSON.
struct ApiError {
  int status;
  std::string code;
  std::string message;
};

inline ApiError badRequest(std::string message) { return {400, "bad_request", std::move(message)}; }

// One request, from its request line to the end of its answer.
struct Request {
  MHD_Connection* connection = nullptr;
  std::string target;  // as the client sent it, query included
  std::string method;
  std::string path;  // decoded, without the query
  std::string address;
  Clock::time_point start = Clock::now();
  bool begun = false;  // its header block has been read
  bool answered = false;
  size_t bodyBytes = 0;
  MHD_PostProcessor* form = nullptr;
  bool formBroken = false;
  std::map<std::string, std::string> fields;  // form parts of a POST
  bool repeatedField = false;                 // the part arriving is a repeat
  int status = 0;
  size_t bytes = 0;

  ~Request() {
    if (form) MHD_destroy_post_processor(form);
  }

  // A part arrives in pieces; a name given twice keeps its first value.
  void formPiece(const char* key, uint64_t offset, const char* data, size_t size) {
    if (offset == 0) repeatedField = !fields.try_emplace(key).second;
    if (!repeatedField) fields[key].append(data, size);
  }

  std::optional<std::string> value(MHD_ValueKind kind, const char* name) const {
    const char* v = MHD_lookup_connection_value(connection, kind, name);
    if (!v) return std::nullopt;
    return std::string(v);
  }
  std::optional<std::string> header(const char* name) const { return value(MHD_HEADER_KIND, name); }
  // A parameter as the client sends it: query for GET and DELETE, a form
  // part (multipart, or url-encoded from other clients) for POST.
  std::optional<std::string> param(const char* name) const {
    if (method == "POST") {
      auto it = fields.find(name);
      if (it != fields.end()) return it->second;
    }
    return value(MHD_GET_ARGUMENT_KIND, name);
  }
};

struct Response {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  void setHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

inline void sendJson(Response& res, int status, std::string body) {
  res.status = status;
  res.body = std::move(body);
}

// Every error answer, the HTTP layer's refusals and the routes' failures
// alike, takes its status and JSON body from here.
inline void sendError(Response& res, const ApiError& e) {
  sendJson(res, e.status, errorEnvelope(e.code, e.message));
}

// The address at the other end of the connection, as text; "-" when the
// library cannot tell. Defined with the HTTP layer, in Service.cpp.
std::string peerAddress(MHD_Connection* connection);

}  // namespace velmora::directory
