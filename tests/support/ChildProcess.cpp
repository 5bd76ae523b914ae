/*
 * Runs one program through fork and exec, then waits for it or ends it by PID. start() sets pid_;
 * reap() is the one place that collects the child, storing its result in status_ and setting pid_
 * back to -1. A positive pid_ therefore means a child not yet reaped, whose number the kernel
 * cannot have given to another process. wait(), running() and stop() all rest on that.
 */
#include "ChildProcess.h"

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::test {

ChildProcess::~ChildProcess() {
  if (pid_ > 0) stop();
}

bool ChildProcess::start(const QString& program, const QStringList& args, const Options& options) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argvStore{program.toStdString()};
  for (const QString& a : args) argvStore.push_back(a.toStdString());
  // Pointers are taken only once argvStore is complete: growing it would move the strings and
  // leave these dangling.
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    // An extra "HOME=/tmp" drops our own HOME entry here, so the child never sees the name twice.
    bool replaced = false;
    for (const QString& extra : options.env)
      if (extra.section(QLatin1Char('='), 0, 0).toStdString() == name) replaced = true;
    if (!replaced) envStore.push_back(entry);
  }
  for (const QString& extra : options.env) envStore.push_back(extra.toStdString());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  const auto openOut = [](const QString& path) {
    const std::string p = path.isEmpty() ? std::string("/dev/null") : path.toStdString();
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  };
  const int out = openOut(options.stdoutFile);
  // A duplicate, because err is closed further down and that must not close the test's own stderr.
  const int err =
      options.stderrFile.isEmpty() ? ::fcntl(2, F_DUPFD_CLOEXEC, 3) : openOut(options.stderrFile);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::string workDir = options.workDir.toStdString();
  // Tells whether exec worked: success closes the write end through CLOEXEC and the parent reads 0
  // bytes, failure sends errno as one int.
  int execPipe[2];
  if (out < 0 || err < 0 || in < 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
    error_ = QStringLiteral("cannot prepare %1: %2")
                 .arg(program, QString::fromLocal8Bit(std::strerror(errno)));
    for (int fd : {out, err, in})
      if (fd >= 0) ::close(fd);
    return false;
  }
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // PID reveals that.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.passFdAs3 >= 0) ::dup2(options.passFdAs3, 3);  // dup2 clears CLOEXEC
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
    ::execvpe(argv[0], argv.data(), envp.data());
    const int e = errno;
    (void)!::write(execPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  ::close(in);
  ::close(execPipe[1]);
  if (pid < 0) {
    ::close(execPipe[0]);
    error_ = QStringLiteral("fork failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  int execErrno = 0;
  // Blocks until exec has succeeded or failed. Our copy of the write end has to be closed by now,
  // or the end of file would never arrive.
  const ssize_t n = ::read(execPipe[0], &execErrno, sizeof execErrno);
  ::close(execPipe[0]);
  pid_ = pid;
  status_.reset();
  if (n == sizeof execErrno) {
    reap(0);
    pid_ = -1;
    error_ = QStringLiteral("cannot run %1: %2 (is it installed? ./test installs it)")
                 .arg(program, QString::fromLocal8Bit(std::strerror(execErrno)));
    return false;
  }
  return true;
}

// With 0 this blocks; with WNOHANG waitpid returns 0 for a running child, which gives false.
bool ChildProcess::reap(int options) {
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, options);
  if (r == pid_) {
    // Exit code 3 stays 3; death by SIGKILL (9) becomes 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return true;
  }
  return r < 0;  // not our child any more: nothing left to wait for
}

bool ChildProcess::running() { return pid_ > 0 && !reap(WNOHANG); }

std::optional<int> ChildProcess::wait(int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // Reaping comes before the deadline check, so a child that has already ended is reported even
  // with a timeout of 0.
  while (pid_ > 0 && !reap(WNOHANG)) {
    if (timer.elapsed() >= timeoutMs) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

int ChildProcess::stop(int sig, int timeoutMs) {
  if (pid_ > 0) {
    ::kill(pid_, sig);
    if (!wait(timeoutMs)) {
      ::kill(pid_, SIGKILL);
      reap(0);
    }
  }
  // A child that was already reaped gets no signal, just its stored status; -1 means there is
  // none.
  return status_.value_or(-1);
}

std::optional<int> ChildProcess::run(const QString& program, const QStringList& args,
                                     const Options& options, int timeoutMs) {
  if (!start(program, args, options)) return std::nullopt;
  const std::optional<int> status = wait(timeoutMs);
  if (!status) {
    // stop() fills status_, but the local status stays empty, which is how the caller recognises
    // the timeout.
    stop(9);
    error_ = QStringLiteral("%1 ran past %2 ms").arg(program).arg(timeoutMs);
  }
  return status;
}

}  // namespace velmora::test
