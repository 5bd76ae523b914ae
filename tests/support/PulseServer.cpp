/*
 * Runs a PulseAudio daemon in a temporary folder and records what its null sink plays, using
 * parec. Each start() launches a child process and then polls for proof that it works: the
 * daemon's socket, or the first recorded bytes. A Recorder reaches the daemon through clientEnv(),
 * so the PulseServer has to be started first. Samples are read from the file only after parec has
 * been stopped.
 */
#include "PulseServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace velmora::test {
namespace {

// Checks every 20 ms and gives up early if the process has ended, so a failed launch does not use
// up the whole timeout.
bool waitFor(const std::function<bool()>& ready, ChildProcess& proc, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeoutMs) {
    if (ready()) return true;
    if (!proc.running()) return false;
    QThread::msleep(20);
  }
  // One last look, for a condition that came true during the final sleep.
  return ready();
}

// The last 600 bytes of a log, for an error message; empty if it cannot be opened.
QString tail(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = f.readAll();
  return QString::fromLocal8Bit(all.right(600)).trimmed();
}

}  // namespace

// The daemon stays in the foreground, so daemon_ holds the process that serves the socket and
// pid() is the right one to signal. It keeps running without clients, and auth-anonymous admits
// them without a cookie.
bool PulseServer::start() {
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no temporary folder for PulseAudio");
    return false;
  }
  const QString d = dir_.path();
  ChildProcess::Options opts;
  // Home, runtime and config folders all point into the temporary one, away from the user's own
  // PulseAudio files.
  opts.env = {QStringLiteral("HOME=") + d, QStringLiteral("XDG_RUNTIME_DIR=") + d,
              QStringLiteral("XDG_CONFIG_HOME=") + d + QStringLiteral("/config")};
  opts.stderrFile = d + QStringLiteral("/pulseaudio.log");
  opts.stdoutFile = opts.stderrFile;
  // -n: none of the system's default modules; only our socket and sink.
  const QStringList args = {
      QStringLiteral("-n"),
      QStringLiteral("--daemonize=no"),
      QStringLiteral("--exit-idle-time=-1"),
      QStringLiteral("--use-pid-file=no"),
      QStringLiteral("--disallow-exit"),
      QStringLiteral("--load=module-native-protocol-unix socket=%1/native auth-anonymous=1").arg(d),
      QStringLiteral("--load=module-null-sink sink_name=test rate=%1 channels=%2")
          .arg(kRate)
          .arg(kChannels)};
  if (!daemon_.start(QStringLiteral("pulseaudio"), args, opts)) {
    error_ = daemon_.error();
    return false;
  }
  const QString socket = d + QStringLiteral("/native");
  // A launched process is not yet listening; clients can connect only once the socket exists.
  if (!waitFor([&] { return QFileInfo::exists(socket); }, daemon_, 10000)) {
    error_ = QStringLiteral("PulseAudio did not open %1: %2").arg(socket, tail(opts.stderrFile));
    daemon_.stop();
    return false;
  }
  return true;
}

QString PulseServer::serverAddress() const {
  return QStringLiteral("unix:") + dir_.path() + QStringLiteral("/native");
}

QStringList PulseServer::clientEnv() const {
  // PULSE_SERVER keeps clients from autospawning a daemon of their own.
  return {QStringLiteral("PULSE_SERVER=") + serverAddress(), QStringLiteral("PULSE_SINK=test"),
          QStringLiteral("PULSE_SOURCE=test.monitor")};
}

// Call it before this process creates a libpulse context, which takes its server from the
// environment. Existing values are overwritten.
void PulseServer::exportToThisProcess() const {
  for (const QString& kv : clientEnv())
    ::setenv(kv.section(QLatin1Char('='), 0, 0).toLocal8Bit().constData(),
             kv.section(QLatin1Char('='), 1).toLocal8Bit().constData(), 1);
}

bool Recorder::start(const PulseServer& server) {
  const QString file = dir_.path() + QStringLiteral("/recording.raw");
  ChildProcess::Options opts;
  opts.env = server.clientEnv();
  opts.stdoutFile = file;
  opts.stderrFile = dir_.path() + QStringLiteral("/parec.log");
  const QStringList args = {QStringLiteral("-d"),
                            QStringLiteral("test.monitor"),
                            QStringLiteral("--raw"),
                            QStringLiteral("--format=s16le"),
                            QStringLiteral("--rate=%1").arg(PulseServer::kRate),
                            QStringLiteral("--channels=%1").arg(PulseServer::kChannels),
                            QStringLiteral("--latency-msec=10")};
  // A successful launch does not prove that parec reached the daemon; the wait for data below
  // does.
  if (!parec_.start(QStringLiteral("parec"), args, opts)) {
    error_ = parec_.error();
    return false;
  }
  // The null sink runs even when idle, so a live recording grows at once.
  if (!waitFor([&] { return QFileInfo(file).size() > 0; }, parec_, 10000)) {
    error_ = QStringLiteral("parec recorded nothing: %1").arg(tail(opts.stderrFile));
    parec_.stop();
    return false;
  }
  return true;
}

std::vector<int16_t> Recorder::stop() {
  // Ends parec before the read, so the file no longer grows.
  parec_.stop(SIGINT);
  QFile f(dir_.path() + QStringLiteral("/recording.raw"));
  std::vector<int16_t> samples;
  if (!f.open(QIODevice::ReadOnly)) return samples;
  const QByteArray bytes = f.readAll();
  // Only whole frames count, at 4 bytes each: 4003 bytes make 1000 frames, or 2000 samples, and
  // the last 3 bytes are dropped.
  const qsizetype frames = bytes.size() / qsizetype(sizeof(int16_t) * PulseServer::kChannels);
  samples.resize(size_t(frames) * PulseServer::kChannels);
  // The bytes are copied unconverted, so the s16le data matches int16_t on a little-endian host.
  std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(int16_t));
  return samples;
}

}  // namespace velmora::test
