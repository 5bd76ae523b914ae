/*
 * Prepares and runs a velmora-directory server for a test. start() writes the config, fills the
 * database through one-off commands and the seed callback, and only then launches the lasting
 * process, whose log it polls for the port. client() connects to the port found there.
 * runCommand() uses a child of its own for each command, separate from the server's process_.
 */
#include "DirectoryServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

namespace velmora::test {

// Gives the exit status, or -1 when the command could not start or ran past 60 s. `output`
// receives stdout and stderr together, with the reason added in the -1 case.
int DirectoryServer::runCommand(const QStringList& args, QString* output) {
  // Our own fork and exec rather than QProcess: Qt 6 starts children the
  // vfork way, which ThreadSanitizer cannot follow.
  const QString log = dir_.filePath(QStringLiteral("command.out"));
  // ChildProcess appends to its output files, so the last command's text would otherwise show up
  // again.
  QFile::remove(log);
  ChildProcess p;
  ChildProcess::Options o;
  o.stdoutFile = log;
  o.stderrFile = log;
  QStringList all = args + QStringList{QStringLiteral("--db"), database()};
  const QString config = dir_.filePath(QStringLiteral("directory.ini"));
  // start() writes this file; a command run before that goes without --config.
  if (QFile::exists(config)) all << QStringLiteral("--config") << config;
  const std::optional<int> status = p.run(QStringLiteral(VELMORA_DIRECTORY_BIN), all, o, 60000);
  if (output) {
    QFile f(log);
    *output = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    if (!status) *output += p.error();
  }
  return status.value_or(-1);
}

bool DirectoryServer::start(const Options& options) {
  database_ = options.database;
  // Written first: the commands below read the database's password from it.
  const QString config = dir_.filePath(QStringLiteral("directory.ini"));
  QFile f(config);
  if (!f.open(QIODevice::WriteOnly)) return false;
  // extraService lands inside [service], ahead of [texts.vlmac], so it should hold settings of
  // that section. The password follows on a line of its own.
  QString service = options.extraService;
  if (!options.databasePassword.isEmpty())
    service += QStringLiteral("\ndatabase_password = ") + options.databasePassword;
  // One arg() call fills in all values in a single pass, so a %20 in a URL is not mistaken for a
  // place marker.
  f.write(QStringLiteral("[service]\napi_keys = %1, %2\n%3\n[texts.vlmac]\n"
                         "latest_version = %4\ndownload_url = %5\n")
              .arg(QLatin1String(kKey), QLatin1String(kOtherKey), service, options.latestVersion,
                   options.downloadUrl)
              .toUtf8());
  // Closing flushes the file before the commands read it.
  f.close();

  QString out;
  // `out` holds what the command printed, so error_ carries its own message when it fails.
  if (options.demo && runCommand({QStringLiteral("demo"), QStringLiteral("--streams"),
                                  options.streamBase, QStringLiteral("--pages"), options.pageBase},
                                 &out) != 0) {
    error_ = QStringLiteral("demo: ") + out;
    return false;
  }
  if (!options.importFile.isEmpty() &&
      runCommand({QStringLiteral("import"), QStringLiteral("--radio-browser"), options.importFile},
                 &out) != 0) {
    error_ = QStringLiteral("import: ") + out;
    return false;
  }
  // Runs after demo and import and before the server starts, so it can build on their data and the
  // server opens a finished database.
  if (options.seed) options.seed(database().toStdString());

  const QString log = dir_.filePath(QStringLiteral("serve.out"));
  QFile::remove(log);  // a restart must not read the last run's port
  ChildProcess::Options o;
  o.stdoutFile = log;
  o.stderrFile = dir_.filePath(QStringLiteral("serve.err"));
  // Port 0 lets the system pick a free one, so servers running side by side do not collide; the
  // log then tells which it was.
  if (!process_.start(
          QStringLiteral(VELMORA_DIRECTORY_BIN),
          {QStringLiteral("serve"), QStringLiteral("--db"), database(), QStringLiteral("--listen"),
           QStringLiteral("127.0.0.1:0"), QStringLiteral("--config"), config},
          o)) {
    error_ = process_.error();
    return false;
  }
  static const QRegularExpression listening(QStringLiteral("listening on http://127.0.0.1:(\\d+)"));
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 20000) {
    QFile out(log);
    if (out.open(QIODevice::ReadOnly)) {
      const auto m = listening.match(QString::fromUtf8(out.readAll()));
      if (m.hasMatch()) {
        port_ = m.captured(1).toInt();
        return true;
      }
    }
    // A server that has already exited ends the wait at once instead of after 20 s.
    if (!process_.running()) break;
    QThread::msleep(20);
  }
  QFile err(o.stderrFile);
  err.open(QIODevice::ReadOnly);
  error_ = QStringLiteral("velmora-directory did not start: ") + QString::fromUtf8(err.readAll());
  return false;
}

// Without a running process this does nothing, so it can be called twice. The log files stay
// readable afterwards.
void DirectoryServer::stop() {
  if (process_.pid() > 0) process_.stop();
}

// Useful only after start() has succeeded, since that is where port_ is set.
httplib::Client DirectoryServer::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  return c;
}

// Headers is a multimap: an api-key already in `more` is kept beside kKey, not replaced.
httplib::Headers DirectoryServer::keyed(httplib::Headers more) {
  more.emplace("api-key", kKey);
  return more;
}

}  // namespace velmora::test

namespace velmora::test {

QString DirectoryServer::output() const {
  QFile f(dir_.filePath(QStringLiteral("serve.out")));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace velmora::test

namespace velmora::test {

// start() removes serve.out but not serve.err, so after a restart this includes what earlier runs
// wrote.
QString DirectoryServer::errorOutput() const {
  QFile f(dir_.filePath(QStringLiteral("serve.err")));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace velmora::test
