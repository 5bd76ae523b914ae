#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

#include "ChildProcess.h"

namespace velmora::test {

// A private PulseAudio daemon with one null sink, "test", whose monitor a
// Recorder captures. Each test gets its own, so parallel tests never hear
// each other.
class PulseServer {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kChannels = 2;

  // False when the daemon does not come up; error() says why.
  bool start();
  QString error() const { return error_; }

  QString serverAddress() const;  // "unix:<dir>/native"
  // What a client process needs in its environment to play into the sink.
  QStringList clientEnv() const;
  // Points libpulse in this very process at the daemon.
  void exportToThisProcess() const;
  // The daemon's process, for a test that freezes it (SIGSTOP).
  pid_t pid() const { return daemon_.pid(); }

 private:
  QTemporaryDir dir_;
  ChildProcess daemon_;
  QString error_;
};

// Records what reaches the null sink, as 16-bit stereo at kRate.
class Recorder {
 public:
  // Returns once the recording runs; false with error() when it cannot.
  bool start(const PulseServer& server);
  // Ends the recording and returns its samples, interleaved.
  std::vector<int16_t> stop();
  QString error() const { return error_; }

 private:
  QTemporaryDir dir_;
  ChildProcess parec_;
  QString error_;
};

}  // namespace velmora::test
