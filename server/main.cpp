// velmora-directory: the self-hostable station directory.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
#include "Import.h"
#include "Pg.h"
#include "Service.h"
#include "Store.h"
#include "velmora/Version.h"

using namespace velmora::directory;

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  velmora-directory serve  [--db DB] [--listen HOST:PORT] --config FILE\n"
    "  velmora-directory import [--db DB] [--config FILE] --radio-browser STATIONS.json\n"
    "  velmora-directory demo   [--db DB] [--config FILE] --streams URL --pages URL\n"
    "\n"
    "DB is an SQLite file or a PostgreSQL address (postgresql://USER@HOST:PORT/NAME;\n"
    "its password comes from the settings file or PGPASSFILE). It defaults to the\n"
    "settings file's database, else $XDG_DATA_HOME/velmora-directory/directory.db.\n"
    "The service listens on 127.0.0.1:8470 unless told otherwise (port 0: any free port).\n";

std::string defaultDatabase() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::string(home) + "/.local/share";
  else
    base = ".";
  return base + "/velmora-directory/directory.db";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "velmora-directory: %s\n", message.c_str());
  return 1;
}

// --name value pairs after the command, each one the command takes;
// false with `why` set otherwise.
bool parseOptions(int argc, char** argv, std::map<std::string, std::string>& options,
                  std::string& why) {
  const std::string command = argv[1];
  const std::map<std::string, std::vector<std::string>> known = {
      {"serve", {"db", "listen", "config"}},
      {"import", {"db", "radio-browser", "config"}},
      {"demo", {"db", "streams", "pages", "config"}}};
  const auto takes = known.find(command);
  if (takes == known.end()) {
    why = "unknown command \"" + command + "\"";
    return false;
  }
  for (int i = 2; i < argc; i += 2) {
    if (std::strncmp(argv[i], "--", 2) != 0) {
      why = "unexpected \"" + std::string(argv[i]) + "\" (options are --name value)";
      return false;
    }
    const std::string name = argv[i] + 2;
    const auto& names = takes->second;
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      why = command + " takes no option --" + name;
      return false;
    }
    if (i + 1 >= argc) {
      why = "--" + name + " needs a value";
      return false;
    }
    if (options.count(name)) {
      why = "--" + name + " given twice";
      return false;
    }
    options[name] = argv[i + 1];
  }
  return true;
}

// --db, else the settings file's database, else the default file. A
// password given on the command line would show in every process list.
std::unique_ptr<Store> openDatabase(const std::map<std::string, std::string>& options,
                                    const ServiceConfig* config, int statementTimeoutMs) {
  const auto it = options.find("db");
  std::string database = it != options.end()                   ? it->second
                         : config && !config->database.empty() ? config->database
                                                               : defaultDatabase();
  if (isPostgres(database)) {
    if (it != options.end() && hasPassword(database))
      throw std::runtime_error(
          "--db must not carry a password (the command line is visible to every user): put it "
          "in the settings file as database_password, or in PGPASSFILE");
    std::fprintf(stderr, "velmora-directory: database %s\n", withoutPassword(database).c_str());
    return openStore(database, config ? config->databasePassword : std::string(),
                     statementTimeoutMs);
  }
  const std::filesystem::path parent = std::filesystem::path(database).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  return openStore(database);
}

std::optional<ServiceConfig> optionalConfig(std::map<std::string, std::string>& options) {
  if (!options.count("config")) return std::nullopt;
  return loadConfig(options["config"]);
}

// The service now serving, for the thread that stops it.
struct Running {
  std::mutex mutex;
  DirectoryService* service = nullptr;  // guarded by mutex
  void set(DirectoryService* s) {
    std::lock_guard lock(mutex);
    service = s;
  }
};

int serveUntilStopped(std::map<std::string, std::string>& options,
                      const std::atomic<bool>& stopRequested, Running& running) {
  if (!options.count("config")) return fail("serve needs --config FILE (it names the api keys)");
  const ServiceConfig config = loadConfig(options["config"]);
  std::string listen = options.count("listen") ? options["listen"] : "127.0.0.1:8470";
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos) return fail("--listen wants HOST:PORT");
  const std::string host = listen.substr(0, colon);
  char* end = nullptr;
  const long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || port < 0 || port > 65535) return fail("--listen wants HOST:PORT");

  // One malloc arena per worker thread would hold tens of megabytes of
  // freed answer buffers apiece.
  mallopt(M_ARENA_MAX, 2);
  // Each open connection is a descriptor; the usual soft limit of 1024 is
  // below the connections the service is set to keep.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0) {
    const rlim_t wanted = std::min<rlim_t>(files.rlim_max, rlim_t(config.maxConnections) + 256);
    if (wanted > files.rlim_cur) {
      files.rlim_cur = wanted;
      setrlimit(RLIMIT_NOFILE, &files);
    }
  }

  // A statement that takes longer is a database in trouble: the request
  // gets its 503 rather than waiting on.
  const std::unique_ptr<Store> db = openDatabase(options, &config, 5000);
  if (stopRequested) return 0;
  DirectoryService service(*db, config);
  const int bound = service.bind(host, int(port));
  if (bound < 0) return fail("cannot listen on " + listen + ": " + std::strerror(errno));
  if (host != "127.0.0.1" && host != "localhost" && host != "::1")
    std::fprintf(stderr,
                 "velmora-directory: listening beyond loopback; put a TLS reverse proxy in front "
                 "(see the README)\n");
  std::printf("velmora-directory: listening on http://%s:%d\n", host.c_str(), bound);
  std::fflush(stdout);

  running.set(&service);
  // Cleared however run() ends, before the service is gone.
  struct Clear {
    Running& running;
    ~Clear() { running.set(nullptr); }
  } clear{running};
  const bool ok = stopRequested || service.run();
  std::printf("velmora-directory: stopped\n");
  return ok ? 0 : 1;
}

int serve(std::map<std::string, std::string>& options) {
  // Signals go to one thread that stops the service; the workers never see
  // them. Blocked first of all, so a SIGTERM while the database opens waits
  // for that thread instead of being lost.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> served{false};
  Running running;
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    stopRequested = true;
    // The service may not exist yet: ask until serving has returned.
    while (!served) {
      {
        std::lock_guard lock(running.mutex);
        if (running.service) running.service->stop();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto joinStopper = [&] {
    served = true;
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  };
  try {
    const int status = serveUntilStopped(options, stopRequested, running);
    joinStopper();
    return status;
  } catch (...) {
    joinStopper();
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("velmora-directory %s\n", velmora::kVersion);
    return 0;
  }
  // The database holds e-mail addresses and messages: what the service
  // creates (the database, its journal, its folder) is for its user alone.
  umask(077);
  std::map<std::string, std::string> options;
  std::string why;
  if (!parseOptions(argc, argv, options, why)) {
    std::fprintf(stderr, "velmora-directory: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[1];
  try {
    if (command == "serve") return serve(options);
    if (command == "import") {
      if (!options.count("radio-browser")) return fail("import needs --radio-browser FILE.json");
      std::ifstream file(options["radio-browser"], std::ios::binary);
      if (!file) return fail(options["radio-browser"] + ": cannot be read");
      const auto config = optionalConfig(options);
      const std::unique_ptr<Store> db = openDatabase(options, config ? &*config : nullptr, 0);
      const ImportReport r = importRadioBrowser(*db, file);
      for (const std::string& problem : r.problems)
        std::fprintf(stderr, "velmora-directory: skipped %s\n", problem.c_str());
      std::printf("imported %d new and %d updated stations, skipped %d malformed entries\n",
                  r.inserted, r.updated, r.skipped);
      return 0;
    }
    if (command == "demo") {
      if (!options.count("streams") || !options.count("pages"))
        return fail("demo needs --streams URL (the Icecast base) and --pages URL");
      const auto config = optionalConfig(options);
      const std::unique_ptr<Store> db = openDatabase(options, config ? &*config : nullptr, 0);
      std::printf("seeded %d demo stations\n", seedDemo(*db, options["streams"], options["pages"]));
      return 0;
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::fputs(kUsage, stderr);
  return 2;
}
