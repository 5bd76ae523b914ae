// The directory's HTTP API over libmicrohttpd: one event loop per worker
// thread, so open connections cost a socket and a little memory, not a thread.
#pragma once

#include <memory>
#include <string>

#include "Config.h"

namespace velmora::directory {

class Store;

class DirectoryService {
 public:
  DirectoryService(Store& store, ServiceConfig config);
  ~DirectoryService();

  // Binds to host:port (0: any free port) and listens; returns the port, or -1
  // with errno set. Clients wait in the queue until run().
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
