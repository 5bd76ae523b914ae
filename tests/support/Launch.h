// Test support: Velmora's launch sequence as main() runs it, and its end.
#pragma once

#include <QSignalSpy>

#include <functional>
#include <memory>

#include "Wait.h"
#include "app/MenuController.h"
#include "directory/DataStore.h"
#include "platform/Preferences.h"
#include "player/Session.h"
#include "player/StreamController.h"
#include "player/Streamer.h"
#include "player/TitleHistory.h"
#include "services/GoogleAnalyticsManager.h"

namespace velmora::test {

// The session of the launch below, made and ended with it.
inline std::unique_ptr<Session>& launchedSession() {
  static std::unique_ptr<Session> session;
  return session;
}

// The history of the launch below, made and ended with it.
inline std::unique_ptr<TitleHistory>& launchedHistory() {
  static std::unique_ptr<TitleHistory> history;
  return history;
}

// Makes the stream controller, the session, the title history (fed by the
// session, as main() does) and the menu controller, lets `prepare` set the
// menu up, and shows it. The spy returned counts favoritesLoaded (login and
// favourites done) from before the launch.
inline std::unique_ptr<QSignalSpy> launchVelmora(
    std::unique_ptr<StreamController>& controller, std::unique_ptr<MenuController>& menu,
    const std::function<void(MenuController&)>& prepare = {}) {
  DataStore& store = DataStore::sharedInstance();
  GoogleAnalyticsManager& analytics = GoogleAnalyticsManager::sharedInstance();
  store.setAnalytics(analytics);
  controller = std::make_unique<StreamController>(store);
  launchedSession() =
      std::make_unique<Session>(*controller, store, Preferences::shared(), analytics);
  launchedHistory() = std::make_unique<TitleHistory>(store.titleHistoryFilePath());
  QObject::connect(launchedSession().get(), &Session::playingTitleChanged, launchedHistory().get(),
                   &TitleHistory::hear);
  menu = std::make_unique<MenuController>(*launchedSession(), store, Preferences::shared(),
                                          *launchedHistory());
  if (prepare) prepare(*menu);
  auto loaded = std::make_unique<QSignalSpy>(menu.get(), &MenuController::favoritesLoaded);
  menu->showMenu();
  return loaded;
}

// The menu first, then the history, the session, then the controller; the
// player's threads end on their own, and are let finish before the process
// does; then the store's writes.
inline void endVelmora(std::unique_ptr<MenuController>& menu,
                       std::unique_ptr<StreamController>& controller) {
  menu.reset();
  launchedHistory().reset();
  launchedSession().reset();
  if (controller) {
    auto player = controller->streamer();
    controller.reset();
    if (player) waitFor([&] { return !player->threadsRunning(); }, 5000);
  }
  DataStore::sharedInstance().waitForWrites();
}

}  // namespace velmora::test
