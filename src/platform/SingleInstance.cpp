/*
 * The lock file decides which process is the running instance; the local socket beside it only
 * carries requests. claim() takes the lock first and listens second, and a process that could not
 * claim sends one line of text through send(). onNewConnection() reads that line, hangs up and
 * turns it into a signal.
 */
#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace velmora {
namespace {
// The line end marks a message as complete, since a socket may deliver it in pieces.
constexpr char kActivate[] = "activate\n";
constexpr char kPlayPause[] = "play-pause\n";
constexpr char kImport[] = "import ";  // then the path, percent-encoded, and a line end
constexpr qint64 kLongestLine = 16 * 1024;
}  // namespace

SingleInstance::SingleInstance(QString basePath, QObject* parent)
    : QObject(parent), basePath_(std::move(basePath)), lock_(basePath_ + QStringLiteral(".lock")) {
  // The lock is held for the life of the process; only a dead holder makes it stale.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

QString SingleInstance::defaultBasePath() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return QDir(dir).filePath(QStringLiteral("velmora"));
}

bool SingleInstance::claim() {
  if (server_) return true;
  if (!lock_.tryLock(0)) return false;
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString socketPath = basePath_ + QStringLiteral(".sock");
  // We hold the lock, so a socket file still there belongs to a dead instance.
  QLocalServer::removeServer(socketPath);
  if (!server_->listen(socketPath)) {
    // Still the only instance; re-activation just won't reach us.
    server_.reset();
    return true;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
  return true;
}

void SingleInstance::onNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // Anything but our one message is ignored; only this user can connect.
      if (!socket->canReadLine()) {
        // This much without a line end is no message of ours; dropping the connection bounds what
        // is buffered.
        if (socket->bytesAvailable() > kLongestLine) socket->abort();
        return;
      }
      const QByteArray line = socket->readLine(kLongestLine);
      // The sender waits for this hang-up, so it comes before the signals, whose slots may take a
      // while.
      socket->disconnectFromServer();
      if (line == kActivate) Q_EMIT activationRequested();
      if (line == kPlayPause) Q_EMIT playPauseRequested();
      if (line.startsWith(kImport) && line.endsWith('\n')) {
        // sizeof counts the closing NUL, hence the - 1; chopped(1) takes off the line end. "import
        // %2Fa%20b" and a line end give "/a b".
        const QString path = QString::fromUtf8(
            QByteArray::fromPercentEncoding(line.mid(qsizetype(sizeof kImport) - 1).chopped(1)));
        if (!path.isEmpty()) Q_EMIT importRequested(path);
      }
    });
  }
}

bool SingleInstance::sendToRunning(Request request, int timeoutMs) {
  return send(request == Request::PlayPause ? kPlayPause : kActivate, timeoutMs);
}

bool SingleInstance::sendImport(const QString& path, int timeoutMs) {
  // Encoding turns a line break within the path into %0A, so it cannot end the message early.
  return send(kImport + path.toUtf8().toPercentEncoding() + '\n', timeoutMs);
}

bool SingleInstance::send(const QByteArray& line, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  const QString socketPath = basePath_ + QStringLiteral(".sock");
  // The body runs at least once, even with a timeout of 0, and each round tries a fresh socket.
  do {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
      socket.write(line);
      if (!socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
      // The result is ignored: once written, the request counts as sent, even if the other side is
      // slow to hang up.
      socket.waitForDisconnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
      return true;
    }
    QThread::msleep(50);
  } while (!deadline.hasExpired());
  return false;
}

}  // namespace velmora
