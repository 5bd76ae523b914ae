#include "app/MenuController.h"

#include <QPointer>

#include "directory/DataStore.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "platform/ServiceConfig.h"
#include "player/StreamController.h"
#include "services/GoogleAnalyticsManager.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"

namespace velmora {

MenuController::MenuController(StreamController& streamController, DataStore& store,
                               Preferences& preferences, QObject* parent)
    : QObject(parent),
      streamController_(streamController),
      store_(store),
      preferences_(preferences) {}

MenuController::~MenuController() = default;

void MenuController::createMainWindows() {
  mainWindowController_ = std::make_unique<MainWindowController>(store_, preferences_);
  mainWindowController_->setSocialHost(ServiceConfig::shared().socialWebHost);
  mainWindowController_->setStreamController(&streamController_);
  const QString reconnect = QLatin1String(prefkeys::kReconnectOnDrop);
  const auto followReconnect = [this, reconnect] {
    streamController_.setReconnectOnDrop(!preferences_.contains(reconnect) ||
                                         preferences_.boolForKey(reconnect));
  };
  followReconnect();
  preferences_.observe(reconnect, this, followReconnect);
  streamController_.setDelegate(mainWindowController_.get());
  trace_.markNextListPaint(*mainWindowController_, "first-list-painted");
  mainWindowController_->showWindow();
  trace_.mark("window-shown");
}

void MenuController::showMenu() {
  createMainWindows();
  QPointer<MenuController> self(this);
  store_.getLocalStationsWithSuccess(
      [self](bool fromFiles) {
        if (self) self->stationsArrived(fromFiles);
      },
      [self](const QString& error) {
        if (!self) return;
        self->mainWindowController_->showNotice(
            tr("The station directory cannot be reached; these are the stations kept from "
               "the last time."));
        Q_EMIT self->localStationsFailed(error);
      });
}

void MenuController::showStationsForDisplay() {
  if (!store_.stationsForDisplay().isEmpty())
    mainWindowController_->populateStations(store_.stationsForDisplay(), false);
  else
    mainWindowController_->setInitializingState();
}

void MenuController::stationsArrived(bool fromFiles) {
  if (!fromFiles) trace_.markNextListPaint(*mainWindowController_, "directory-list-painted");
  showStationsForDisplay();
  if (fromFiles) return;
  QPointer<MenuController> self(this);
  store_.loginUserWithSuccess(
      [self] {
        if (!self) return;
        self->store_.getFavoritesWithSuccess(
            [self] {
              if (!self) return;
              self->mainWindowController_->populateStations(self->store_.stationsForDisplay(),
                                                            false);
              GoogleAnalyticsManager::sharedInstance().reportViewWithScreen(QStringLiteral("home"));
              self->mainWindowController_->setRefreshTimer();
              Q_EMIT self->favoritesLoaded();
            },
            {});
      },
      {});
}

void MenuController::showMainWindow() {
  if (mainWindowController_) mainWindowController_->showWindow();
}

}  // namespace velmora
