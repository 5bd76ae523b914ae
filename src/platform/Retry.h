#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace velmora {

// Something tried again until it works: after a growing pause (1, 2, 4, 8,
// 16, 30, 60, 120, 300 s, none longer than the longest given), and at once
// when the desktop reports the network back. The network is watched from
// the first pause on, never at start-up. Main thread only.
class Retry : public QObject {
  Q_OBJECT

 public:
  Retry(int longestSeconds, std::function<void()> attempt, QObject* parent = nullptr);

  // The pause before try `round` + 1 (0-based).
  static int pauseSeconds(int round, int longestSeconds);

  // The attempt failed: it runs again after the next pause.
  void later();
  // A try that waits for its pause runs now; nothing when none waits.
  void now();
  // Made at once by other means: the waiting try is dropped.
  void stop() { timer_.stop(); }
  // It worked: the next failure pauses the shortest time again.
  void succeeded() { round_ = 0; }
  bool isWaiting() const { return timer_.isActive(); }

 private:
  const int longestSeconds_;
  std::function<void()> attempt_;
  QTimer timer_;
  int round_ = 0;
  bool watchingNetwork_ = false;
};

}  // namespace velmora
