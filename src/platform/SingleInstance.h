#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace velmora {

// One running Velmora per user. The first process takes a lock file and
// listens on a local socket beside it; a later launch finds the lock taken,
// asks the running one to come forward (or to play or pause, for the
// launcher's action), and exits.
//
// Main thread only.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `basePath` without extension; the lock is basePath.lock, the socket basePath.sock.
  explicit SingleInstance(QString basePath, QObject* parent = nullptr);
  ~SingleInstance() override;

  // $XDG_RUNTIME_DIR/velmora (or Qt's per-user fallback).
  static QString defaultBasePath();

  // True when this process is now the running instance. A lock left by a
  // process that died is taken over.
  bool claim();

  enum class Request { Activate, PlayPause };
  // From a second process: asks the running instance to activate. Waits up
  // to `timeoutMs` for it to listen (it may be starting this very moment).
  bool activateRunning(int timeoutMs = 5000) { return sendToRunning(Request::Activate, timeoutMs); }
  bool sendToRunning(Request request, int timeoutMs = 5000);
  // Asks the running instance to import the station list at `path`.
  bool sendImport(const QString& path, int timeoutMs = 5000);

 Q_SIGNALS:
  // Another launch asked this instance to come forward.
  void activationRequested();
  // Another launch asked this instance to play or pause.
  void playPauseRequested();
  // Another launch asked this instance to import the station list at `path`.
  void importRequested(const QString& path);

 private:
  void onNewConnection();
  bool send(const QByteArray& line, int timeoutMs);

  QString basePath_;  // immutable after construction
  QLockFile lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace velmora
