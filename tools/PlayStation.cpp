/*
 * Searches the directory for a station by name, hands the first match to a stream controller and
 * runs the Qt event loop until quitSoon() ends it. The delegate turns the controller's callbacks
 * into timed lines on standard output and holds the exit status. Once the search has been
 * answered, a stop request goes through the controller, and the loop then ends by way of
 * streamDidStop or streamDidFail.
 */
#include "PlayStation.h"

#include "StopRequest.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "directory/DataStore.h"
#include "player/Player.h"
#include "player/StreamController.h"

namespace velmora::tools {

namespace {

class PrintingDelegate : public StreamControllerDelegate {
 public:
  // Stays 1 until streamDidStart; a later failure does not set it back, so a station that played
  // and then failed still gives 0.
  int status = 1;

  void print(const char* event) {
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::printf("%.3f %s\n", t, event);
    // Flushed per line, so a reader on a pipe sees each event as it happens.
    std::fflush(stdout);
  }
  void streamWillStartConnecting() override { print("streamWillStartConnecting"); }
  void streamWillStartBuffering() override { print("streamWillStartBuffering"); }
  void streamDidStart() override {
    print("streamDidStart");
    status = 0;
  }
  void streamDidStop() override {
    print("streamDidStop");
    quitSoon();
  }
  void streamDidFail() override {
    print("streamDidFail");
    quitSoon();
  }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

int playStation(const QString& name, float volume, double stopAfterMs) {
  DataStore& store = DataStore::sharedInstance();
  StreamController controller(store);
  controller.setVolume(volume);
  PrintingDelegate events;
  controller.setDelegate(&events);
  QObject::connect(&controller, &StreamController::reconnecting, &controller, [&](int round) {
    const std::string line = "reconnecting " + std::to_string(round);
    events.print(line.c_str());
  });
  QObject::connect(&controller, &StreamController::titleChanged, &controller,
                   [&](const QString& title) {
                     if (title.isEmpty()) return;  // nothing plays any more
                     const QByteArray line = "title " + title.toUtf8();
                     events.print(line.constData());
                   });

  // Cleared by either answer. While it is true no station has been started, so a stop request has
  // to end the loop itself.
  bool searching = true;
  store.searchStationsWithText(
      name,
      [&](const StationList& found) {
        searching = false;
        if (found.isEmpty()) {
          std::fprintf(stderr, "velmora-play: no station named \"%s\" in the directory\n",
                       qPrintable(name));
          quitSoon();
          return;
        }
        std::printf("station %s (%s)\n", qPrintable(found.first()->mainText),
                    qPrintable(found.first()->stationId));
        controller.startPlayingStation(found.first());
      },
      [&](const QString& error) {
        searching = false;
        std::fprintf(stderr, "velmora-play: the directory did not answer: %s\n", qPrintable(error));
        quitSoon();
      });

  StopRequest stopRequest(stopAfterMs, [&] {
    if (searching)
      quitSoon();
    else
      controller.stop();
  });
  QCoreApplication::exec();

  // Let the player's threads finish before the process tears FFmpeg down.
  if (auto player = controller.streamer()) {
    // At most 300 waits of 10 ms, about 3 seconds; after that the exit goes on even if threads
    // still run.
    for (int i = 0; i < 300 && player->threadsRunning(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  store.waitForWrites();
  return events.status;
}

}  // namespace velmora::tools
