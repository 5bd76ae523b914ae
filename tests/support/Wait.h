// Waiting in tests that need Qt's event loop to turn meanwhile.
#pragma once

#include <QElapsedTimer>
#include <QTest>

#include <functional>

namespace velmora::test {

// Turns the event loop until `done` or `ms` have passed; whether it was done.
inline bool waitFor(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(10);
  }
  return true;
}

}  // namespace velmora::test
