#pragma once

#include <QObject>

#include <memory>

#include "app/StartupTrace.h"

namespace velmora {

class DataStore;
class MainWindowController;
class Preferences;
class StreamController;

// The application's shell after start-up: it creates the main window, wires
// it to the one stream controller and runs the launch sequence (the station
// list from the local files, then from the directory; login, favourites).
// Main thread only.
class MenuController : public QObject {
  Q_OBJECT

 public:
  MenuController(StreamController& streamController, DataStore& store, Preferences& preferences,
                 QObject* parent = nullptr);
  ~MenuController() override;

  // The launch sequence; called once.
  void showMenu();
  void createMainWindows();
  // Brings the main window forward (a second launch asks for it).
  void showMainWindow();

  MainWindowController* mainWindowController() const { return mainWindowController_.get(); }
  StreamController& streamController() const { return streamController_; }

 Q_SIGNALS:
  // The directory's local stations could not be fetched.
  void localStationsFailed(const QString& error);
  // Login and favourites done: the list with favourites first is on screen.
  void favoritesLoaded();

 private:
  void stationsArrived(bool fromFiles);
  void showStationsForDisplay();

  StreamController& streamController_;
  DataStore& store_;
  Preferences& preferences_;
  std::unique_ptr<MainWindowController> mainWindowController_;
  StartupTrace trace_;
};

}  // namespace velmora
