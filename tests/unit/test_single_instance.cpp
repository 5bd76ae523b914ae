/*
 * Checks that one instance holds the claim on a base path and that later launches pass their
 * request to it over a local socket. The running instance lives on the test's thread and needs
 * that thread's event loop to answer, while a second launch blocks until it has its reply, so the
 * helpers put it on a thread of its own. Signal spies on the running instance then count which
 * requests arrived.
 */
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/SingleInstance.h"

using velmora::SingleInstance;

namespace {

// Runs a second launch's request on its own thread while this thread's
// event loop lets the running instance answer.
bool sendFromAnotherThread(const QString& base, SingleInstance::Request request,
                           int timeoutMs = 5000) {
  // The second instance is created, used and destroyed on the worker thread, and the captures are
  // copies. If its claim succeeds, nothing is sent and the result is false, so true means both
  // "already running" and "request delivered".
  auto result = std::async(std::launch::async, [base, request, timeoutMs] {
    SingleInstance second(base);
    return !second.claim() && second.sendToRunning(request, timeoutMs);
  });
  // Going straight to get() would block the event loop that the first instance answers from, and
  // the request would run into its timeout.
  while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    QCoreApplication::processEvents();
  return result.get();
}

bool activateFromAnotherThread(const QString& base, int timeoutMs = 5000) {
  return sendFromAnotherThread(base, SingleInstance::Request::Activate, timeoutMs);
}

}  // namespace

TEST(SingleInstance, SecondLaunchActivatesTheFirstInsteadOfRunning) {
  QTemporaryDir dir;
  const QString base = dir.filePath(QStringLiteral("velmora"));
  SingleInstance first(base);
  ASSERT_TRUE(first.claim());
  QSignalSpy activated(&first, &SingleInstance::activationRequested);

  EXPECT_TRUE(activateFromAnotherThread(base));
  EXPECT_TRUE(activateFromAnotherThread(base));
  // The sender can have its answer before the signal has been counted, so the loop is given up to
  // five seconds more.
  QDeadlineTimer deadline(5000);
  while (activated.count() < 2 && !deadline.hasExpired()) QCoreApplication::processEvents();
  EXPECT_EQ(activated.count(), 2);
}

TEST(SingleInstance, TheLaunchersPlayPauseReachesTheRunningOneAndActivatesNothing) {
  QTemporaryDir dir;
  const QString base = dir.filePath(QStringLiteral("velmora"));
  SingleInstance first(base);
  ASSERT_TRUE(first.claim());
  QSignalSpy activated(&first, &SingleInstance::activationRequested);
  QSignalSpy playPause(&first, &SingleInstance::playPauseRequested);
  EXPECT_TRUE(sendFromAnotherThread(base, SingleInstance::Request::PlayPause));
  QDeadlineTimer deadline(5000);
  while (playPause.count() < 1 && !deadline.hasExpired()) QCoreApplication::processEvents();
  EXPECT_EQ(playPause.count(), 1);
  EXPECT_EQ(activated.count(), 0);
}

TEST(SingleInstance, ReleasedLockIsTakenByTheNextLaunch) {
  QTemporaryDir dir;
  const QString base = dir.filePath(QStringLiteral("velmora"));
  {
    SingleInstance first(base);
    ASSERT_TRUE(first.claim());
  }
  SingleInstance next(base);
  EXPECT_TRUE(next.claim());
}

TEST(SingleInstance, StrangersAndGarbageOnTheSocketActivateNothing) {
  QTemporaryDir dir;
  const QString base = dir.filePath(QStringLiteral("velmora"));
  SingleInstance first(base);
  ASSERT_TRUE(first.claim());
  QSignalSpy activated(&first, &SingleInstance::activationRequested);

  // A complete line with the wrong word, a long run without a line end, and the right word without
  // its line end.
  for (const QByteArray& junk :
       {QByteArray("hello\n"), QByteArray(4096, 'x'), QByteArray("activate")}) {
    QLocalSocket socket;
    socket.connectToServer(base + QStringLiteral(".sock"));
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(junk);
    socket.flush();
    // Nothing is expected to happen, so there is no event to wait for: the full 300 ms are spent
    // giving a wrong activation time to show up.
    QDeadlineTimer deadline(300);
    while (!deadline.hasExpired()) QCoreApplication::processEvents();
    socket.abort();
  }
  EXPECT_EQ(activated.count(), 0);
  EXPECT_TRUE(activateFromAnotherThread(base));  // still answering afterwards
}

TEST(SingleInstance, NoRunningInstanceMeansActivationFailsInTime) {
  QTemporaryDir dir;
  SingleInstance lone(dir.filePath(QStringLiteral("velmora")));
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(lone.activateRunning(300));
  // Ten times the timeout that was asked for, which leaves room for a slow machine but still
  // catches a call that hangs.
  EXPECT_LT(timer.elapsed(), 3000);
}
