/*
 * Runs PostgreSQL clusters through a script and queries them with psql, both as child processes.
 * The script's start command comes first, then load() reads postgres.env from the state folder
 * into values_, which uri() and psql() depend on for user, port and socket. shared() prefers a
 * cluster that is already running and answers a query, and otherwise starts one that this process
 * owns. Ownership decides whether stop() shuts the cluster down.
 */
#include "PostgresCluster.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <memory>

#include <unistd.h>

#include "ChildProcess.h"

namespace velmora::test {

namespace {

const QString kScript = QStringLiteral(VELMORA_POSTGRES_CLUSTER);

// What a command printed, and whether it ended with status 0.
bool runFor(const QString& program, const QStringList& args, QString* output, int timeoutMs) {
  // Both output files live in this folder and go with it on return, so they are read before then.
  QTemporaryDir dir;
  ChildProcess p;
  ChildProcess::Options o;
  o.stdoutFile = dir.filePath(QStringLiteral("out"));
  o.stderrFile = dir.filePath(QStringLiteral("err"));
  const std::optional<int> status = p.run(program, args, o, timeoutMs);
  if (output) {
    QFile out(o.stdoutFile), err(o.stderrFile);
    *output = out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()) : QString();
    // On failure the caller gets stdout, then stderr, then the process error if there was no exit
    // status, all in one string for the message.
    if (!status || *status != 0) {
      if (err.open(QIODevice::ReadOnly)) *output += QString::fromUtf8(err.readAll());
      if (!status) *output += p.error();
    }
  }
  return status && *status == 0;
}

}  // namespace

PostgresCluster& PostgresCluster::shared() {
  // Set up once, on first use. The object is never deleted, so its destructor does not stop the
  // cluster; the exit handler below does.
  static PostgresCluster* cluster = [] {
    auto* c = new PostgresCluster;
    const QString state = qEnvironmentVariable("VELMORA_TEST_STATE");
    c->state_ = state + QStringLiteral("/postgres");
    bool alive = false;
    // With the variable unset the path would be just "/postgres", so it is not tried. A readable
    // file may outlive its server, hence the query.
    if (!state.isEmpty() && c->load()) {
      c->psql(QStringLiteral("postgres"), QStringLiteral("SELECT 1"), &alive);
    }
    if (!alive) {
      // Outside ctest (or its cluster is gone): one for this process alone.
      static QTemporaryDir own;
      c->state_ = own.path();
      c->owned_ = true;
      c->ok_ = c->script(QStringLiteral("start")) && c->load();
      // Registered after `own` is constructed, so it runs before that folder is removed and the
      // script still finds its state.
      std::atexit([] { shared().stop(); });
    } else {
      // owned_ stays false here, so stop() leaves the cluster running for the other test
      // processes.
      c->ok_ = true;
    }
    return c;
  }();
  return *cluster;
}

PostgresCluster::PostgresCluster(const QString& state) : state_(state), owned_(true) {
  ok_ = script(QStringLiteral("start")) && load();
}

PostgresCluster::~PostgresCluster() { stop(); }

void PostgresCluster::stop() {
  if (owned_ && ok_) script(QStringLiteral("stop"));
  // Makes a second call do nothing, as when the destructor follows an explicit stop().
  ok_ = false;
}

bool PostgresCluster::script(const QString& command) {
  QString out;
  if (runFor(kScript, {command, state_}, &out, 60000)) return true;
  error_ = QStringLiteral("postgres_cluster.sh %1: %2").arg(command, out);
  return false;
}

bool PostgresCluster::load() {
  QFile file(state_ + QStringLiteral("/postgres.env"));
  if (!file.open(QIODevice::ReadOnly)) {
    error_ = file.fileName() + QStringLiteral(" is missing");
    return false;
  }
  values_.clear();
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype eq = line.indexOf('=');
    // Splits at the first equals sign: "A=b=c" gives key "A" and value "b=c". Blank lines and
    // lines without a key are skipped.
    if (eq > 0)
      values_.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
  }
  return !value(QStringLiteral("PG_PORT")).isEmpty();
}

QString PostgresCluster::createDatabase() {
  // Names unique across the test processes sharing the cluster.
  static std::atomic<int> next{0};
  // Process 4242 gets "t4242_1", then "t4242_2". The counter is atomic, so threads cannot draw the
  // same name.
  const QString name = QStringLiteral("t%1_%2").arg(::getpid()).arg(++next);
  bool ok = false;
  const QString out = psql(QStringLiteral("postgres"),
                           QStringLiteral("CREATE DATABASE %1 TEMPLATE template0").arg(name), &ok);
  if (!ok) {
    error_ = QStringLiteral("CREATE DATABASE: ") + out;
    return {};
  }
  return name;
}

QString PostgresCluster::uri(const QString& database) const {
  return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
      .arg(value(QStringLiteral("PG_USER")), value(QStringLiteral("PG_PORT")), database);
}

QString PostgresCluster::psql(const QString& database, const QString& sql, bool* ok) const {
  QString out;
  // -X ignores the user's psqlrc, -At prints bare rows, and ON_ERROR_STOP turns an SQL error into
  // a nonzero status.
  const bool done = runFor(
      QStringLiteral("psql"),
      {QStringLiteral("-h"), value(QStringLiteral("PG_SOCKET_DIR")), QStringLiteral("-p"),
       value(QStringLiteral("PG_PORT")), QStringLiteral("-U"), value(QStringLiteral("PG_USER")),
       QStringLiteral("-d"), database, QStringLiteral("-X"), QStringLiteral("-At"),
       QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql},
      &out, 60000);
  // When this is false, the returned text also holds the error output, not only rows.
  if (ok) *ok = done;
  return out.trimmed();
}

// Leaves ok_ and values_ as they were, so uri() gives the same address once startServer() has run.
bool PostgresCluster::stopServer() { return script(QStringLiteral("down")); }

bool PostgresCluster::startServer() { return script(QStringLiteral("up")); }

}  // namespace velmora::test
