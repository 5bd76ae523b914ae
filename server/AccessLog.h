// The access log: one line per finished request on standard output, for the
// journal, and the escaping every logged value goes through (the error lines
// on standard error use it too). Run by the HTTP worker thread that finishes
// the request. It keeps no state of its own; each line is written with one
// stdio call, whose stream lock keeps lines from different threads apart.
#pragma once

#include <string>

namespace velmora::directory {

struct Request;

// A value as a log line may show it: one field, no control characters (a
// decoded path, or a forwarded address, may hold any byte).
std::string logField(const std::string& path);

// The line of a request the service is done with, answered or not.
void logLine(const Request& req);

}  // namespace velmora::directory
