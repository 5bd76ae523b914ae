// A private PostgreSQL cluster for the directory's tests
// (tests/server/postgres_cluster.sh): the one the ctest fixture "postgres"
// started, or, when a test runs outside ctest, one this process starts for
// itself and stops when it exits. Each test takes a database of its own.
#pragma once

#include <QMap>
#include <QString>

namespace velmora::test {

class PostgresCluster {
 public:
  // The cluster of this run; check ok() (error() says why not).
  static PostgresCluster& shared();
  // A cluster of its own in `state` (for a test that stops and starts it),
  // stopped by stop() or the destructor.
  explicit PostgresCluster(const QString& state);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  bool ok() const { return ok_; }
  QString error() const { return error_; }

  // A new, empty database; its name.
  QString createDatabase();
  // The service's connection string for a database: no password in it.
  QString uri(const QString& database) const;
  QString password() const { return value(QStringLiteral("PG_PASSWORD")); }
  int port() const { return value(QStringLiteral("PG_PORT")).toInt(); }
  // Runs SQL over the local socket; its rows, unaligned, one a line.
  QString psql(const QString& database, const QString& sql, bool* ok = nullptr) const;

  // The server down (fast, as a crash or failover looks to clients) and up
  // again on the same port and data.
  bool stopServer();
  bool startServer();
  void stop();

 private:
  PostgresCluster() = default;
  bool load();
  bool script(const QString& command);
  QString value(const QString& key) const { return values_.value(key); }

  QString state_;
  bool owned_ = false;
  bool ok_ = false;
  QString error_;
  QMap<QString, QString> values_;
};

}  // namespace velmora::test
