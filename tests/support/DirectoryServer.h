// The real velmora-directory, started for one test on a free loopback port
// with its own database and settings, and stopped by PID afterwards.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <httplib.h>

#include <functional>
#include <string>

#include "ChildProcess.h"

namespace velmora::test {

class DirectoryServer {
 public:
  struct Options {
    bool demo = true;      // seed the demo catalogue first
    QString importFile;    // a radio-browser dump to import first
    QString extraService;  // more lines for [service]
    QString streamBase = QStringLiteral("http://127.0.0.1:8000");
    QString pageBase = QStringLiteral("http://127.0.0.1:8001");
    // The texts' newest version and download page.
    QString latestVersion = QStringLiteral("9.8.7");
    QString downloadUrl = QStringLiteral("https://example.org/velmora");
    // Fills the database (by path) before the service starts.
    std::function<void(const std::string& dbPath)> seed;
    // A PostgreSQL connection string instead of this server's own SQLite
    // file, and its password (written to the settings file only).
    QString database;
    QString databasePassword;
  };
  static constexpr const char* kKey = "VelmoraTestKey0123456789abcde";
  static constexpr const char* kOtherKey = "SecondOperatorKey0123456789zz";

  DirectoryServer() = default;
  ~DirectoryServer() { stop(); }

  bool start(const Options& options);
  bool start() { return start(Options{}); }
  void stop();
  // Runs `velmora-directory ARGS --db <this database> --config <its
  // settings>`; its exit status.
  int runCommand(const QStringList& args, QString* output = nullptr);

  int port() const { return port_; }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
  QString dbPath() const { return dir_.filePath(QStringLiteral("directory.db")); }
  // What --db names: the PostgreSQL connection string, or dbPath().
  QString database() const { return database_.isEmpty() ? dbPath() : database_; }
  QString error() const { return error_; }
  // What the service printed on standard output so far.
  QString output() const;
  // And on standard error.
  QString errorOutput() const;
  ChildProcess& process() { return process_; }

  // A client for raw requests; every request carries the key unless told otherwise.
  httplib::Client client() const;
  static httplib::Headers keyed(httplib::Headers more = {});

 private:
  QTemporaryDir dir_;
  ChildProcess process_;
  int port_ = -1;
  QString error_;
  QString database_;
};

}  // namespace velmora::test
