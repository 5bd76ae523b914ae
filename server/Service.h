// The directory's HTTP API over cpp-httplib.
#pragma once

#include <memory>
#include <string>

#include "Config.h"

namespace httplib {
class Server;
}

namespace velmora::directory {

class Database;

class DirectoryService {
 public:
  DirectoryService(Database& db, ServiceConfig config);
  ~DirectoryService();

  // Binds to host:port (0: any free port) and returns the port, or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); returns false when the socket failed.
  bool run();
  // From any thread, a signal handler's helper thread included.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace velmora::directory
