#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "app/PanelController.h"
#include "app/SettingsWindow.h"
#include "app/StartupTrace.h"
#include "ui/HistoryWindow.h"

class QAction;
class QMenu;
class QMenuBar;
class QTimer;

namespace velmora {

class DataStore;
class LoginKeeper;
class MainWindowController;
class Mpris;
class Notifier;
class SleepTimerMenu;
class Preferences;
class Retry;
class Session;
class SleepWatcher;
class StreamController;
class StatusItem;
class TitleHistory;

// The application's shell after start-up: it creates the main window, wires
// it to the one stream controller and runs the launch sequence (the station
// list from the local files, then from the directory; login, favourites).
// Main thread only.
class MenuController : public QObject, public PanelControllerDelegate {
  Q_OBJECT

 public:
  MenuController(Session& session, DataStore& store, Preferences& preferences,
                 TitleHistory& history, QObject* parent = nullptr);
  ~MenuController() override;

  // The launch sequence; called once.
  void showMenu();
  void createMainWindows();
  // Brings the main window forward (a second launch asks for it).
  void showMainWindow();

  // The tray icon follows "showMenuBar"; where no tray exists yet it is
  // created once one appears.
  void updateMenuBarIcon();
  // The play flag from the panel: the icon shows it when
  // "changeMenuBarIcon" is on.
  void changeStatusItem(bool playing) override;
  void togglePanel(const QPoint& clickPoint = {});
  static constexpr int kReopenGuardMs = 300;
  // How long a hidden start waits for a tray before it shows the window.
  static constexpr int kTrayGraceMs = 15000;
  PanelController* panelController();
  StatusItem* statusItemView() const { return statusItem_.get(); }
  bool hasActiveIcon() const;
  void setHasActiveIcon(bool active);
  bool menuBarIconState() const { return menuBarIconState_; }
  QMenu* trayMenu() const { return trayMenu_.get(); }

  // PanelControllerDelegate
  QRect statusRectForPanelController(PanelController* controller) override;
  void panelPlayPausePressed() override;
  void panelRecordPressed() override;
  // The wheel over the tray icon: `steps` notches, positive for louder.
  void stepVolume(int steps);
  static constexpr int kWheelVolumeStepPercent = 5;

  // The application's commands, in the main window's menu bar and the
  // tray icon's menu alike.
  void velmoraMenuOptionClicked();
  void showSettings(SettingsTab tab);
  void checkForUpdatesClicked();
  void quit();
  SettingsWindow* settingsWindow() const { return settings_; }
  // The titles heard: one window, brought forward when asked again.
  void showHistory();
  HistoryWindow* historyWindow() const { return historyWindow_; }
  QAction* historyAction() const { return historyAction_; }
  QAction* recordAction() const { return recordAction_; }
  QAction* addStationAction() const { return addStationAction_; }
  QAction* importAction() const { return importAction_; }
  QAction* exportAction() const { return exportAction_; }
  // Imports a station list (`velmora --import`), once the favourites are
  // there to compare with (or cannot come).
  void importWhenReady(const QString& path);
  SleepTimerMenu* sleepTimerMenu() const { return sleepMenu_.get(); }
  // The "Technical Problems" alert while it is shown.
  QMessageBox* technicalProblemsAlert() const { return technicalAlert_; }
  // How the program ends (tests replace it).
  void setTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }

  MainWindowController* mainWindowController() const { return mainWindowController_.get(); }
  Notifier* notifier() const { return notifier_.get(); }
  // The main window stays hidden at start when the tray icon is wanted.
  void setStartHidden(bool hidden) { startHidden_ = hidden; }
  // Plays the last station (or the list's first) once the lists are in:
  // the launcher's Play/Pause when Velmora was not running.
  void playWhenReady();
  // The launcher's Play/Pause reaching a running Velmora: as the panel's
  // button, or the list's first station when none is chosen yet.
  void launcherPlayPause();
  StreamController& streamController() const;
  // Velmora on the session bus as a media player; null without a bus.
  Mpris* mpris() const { return mpris_.get(); }
  // The directory login, its retries and its renewal.
  LoginKeeper& loginKeeper() const { return *login_; }
  // A hidden start waits here for a directory it cannot reach yet.
  bool isWaitingForDirectory() const;

 Q_SIGNALS:
  // The directory's local stations could not be fetched.
  void localStationsFailed(const QString& error);
  // Login and favourites done: the list with favourites first is on screen.
  void favoritesLoaded();
  // The launch's lists could not all come (the directory unreachable or
  // refusing the login or the favourites): Velmora goes on with what it
  // has, and keeps trying.
  void favoritesUnavailable();

 private:
  void stationsArrived(bool fromFiles);
  void favoritesArrived();
  void launchIncomplete();
  // A hidden start with the directory out of reach: the local lists stay
  // on show, and the directory is asked again after a growing pause and
  // whenever the network comes back.
  void waitForDirectory();
  void askDirectoryAgain();
  void showStationsForDisplay();
  bool preference(const char* key) const;
  void buildActions();
  void buildMenuBar(QMenuBar* bar);
  void buildTrayMenu();
  void updateTrayMenu();
  void showTechnicalProblems();
  // Whether the listener is looking at Velmora's window or panel now.
  bool watched() const;
  void notifyTitle(const StationRef& station, const QString& title);
  void notifyFailure(bool hadPlayed);

  Session& session_;
  DataStore& store_;
  Preferences& preferences_;
  TitleHistory& history_;
  std::unique_ptr<MainWindowController> mainWindowController_;
  std::unique_ptr<PanelController> panelController_;
  std::unique_ptr<StatusItem> statusItem_;
  // Before the menus it hangs in: they let go of it first.
  std::unique_ptr<SleepTimerMenu> sleepMenu_;
  std::unique_ptr<QMenu> trayMenu_;
  std::unique_ptr<Mpris> mpris_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<LoginKeeper> login_;
  std::unique_ptr<SleepWatcher> sleep_;
  Retry* directoryRetry_ = nullptr;  // made when a hidden start first waits
  bool favoritesSettled_ = false;    // the launch's favourites arrived, or could not
  bool favoritesShown_ = false;      // the launch's favourites arrived
  QAction* showAction_ = nullptr;
  QAction* playAction_ = nullptr;
  QAction* stationAction_ = nullptr;
  QAction* copyTitleAction_ = nullptr;  // while the station announces a title
  QAction* historyAction_ = nullptr;
  QAction* recordAction_ = nullptr;
  QAction* addStationAction_ = nullptr;
  QAction* importAction_ = nullptr;
  QAction* exportAction_ = nullptr;
  QAction* preferencesAction_ = nullptr;
  QAction* requestAction_ = nullptr;
  QAction* contactAction_ = nullptr;
  QAction* updatesAction_ = nullptr;
  QAction* aboutAction_ = nullptr;
  QAction* quitAction_ = nullptr;
  QPointer<SettingsWindow> settings_;
  QPointer<HistoryWindow> historyWindow_;
  QPointer<QMessageBox> technicalAlert_;
  std::function<void()> terminate_;
  QTimer* trayWatch_ = nullptr;
  bool menuBarIconState_ = false;
  bool startHidden_ = false;
  StartupTrace trace_;
};

}  // namespace velmora
