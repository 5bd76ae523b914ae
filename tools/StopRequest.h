#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace velmora::tools {

// Calls `stop` once, on the thread that made it (the main thread), at Ctrl-C
// or SIGTERM, or when `afterMs` has passed (0: no time limit). Nothing wakes
// the thread in between: a tool that is measured for the CPU it takes while
// playing must not poll.
class StopRequest : public QObject {
 public:
  StopRequest(double afterMs, std::function<void()> stop);
  ~StopRequest() override;

 private:
  void fire();

  std::function<void()> stop_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool fired_ = false;
};

// Ends the main event loop from any thread, also before it has started.
void quitSoon();

}  // namespace velmora::tools
