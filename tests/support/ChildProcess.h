#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <optional>

namespace velmora::test {

// A helper process a test starts and must stop again: exactly this PID, even
// when the test fails (destructor) or the test process dies (the child gets
// SIGKILL with its parent).
class ChildProcess {
 public:
  struct Options {
    QStringList env;     // KEY=VALUE entries added to (or replacing) ours
    QString stdoutFile;  // empty: /dev/null
    // empty: the test's own, so that what a program under test says when it
    // fails (a sanitizer's report above all) is in the failed test's output
    QString stderrFile;
    QString workDir;     // empty: ours
    int passFdAs3 = -1;  // an fd of ours the child sees as fd 3
  };

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // False when the program could not be started; error() says why.
  bool start(const QString& program, const QStringList& args, const Options& options);
  bool start(const QString& program, const QStringList& args) { return start(program, args, {}); }

  // Starts the program and waits for it to end: its exit status, or none
  // when it could not start (error() says why) or ran past timeoutMs (then
  // it is killed).
  std::optional<int> run(const QString& program, const QStringList& args, const Options& options,
                         int timeoutMs);

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (or 128 + signal) once the child ended within timeoutMs.
  std::optional<int> wait(int timeoutMs);
  // Sends `sig`, waits up to timeoutMs, then SIGKILL. Returns the exit status.
  int stop(int sig = 15, int timeoutMs = 3000);
  QString error() const { return error_; }

 private:
  bool reap(int options);

  pid_t pid_ = -1;
  std::optional<int> status_;
  QString error_;
};

}  // namespace velmora::test
