/*
 * Ties the application together: main window, tray icon, menus, panel, media controls,
 * notifications and the launch sequence. showMenu builds the windows and then asks the store for
 * stations; a list from the directory starts the login, and favoritesArrived or launchIncomplete
 * settles the favourites that playWhenReady and importWhenReady wait for. The menu bar and the
 * tray menu share one set of actions, so updateTrayMenu brings both up to date from the session.
 * createMainWindows has to come first, since the launch callbacks use the main window without a
 * test.
 */
#include "app/MenuController.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSlider>
#include <QTimer>

#include <algorithm>

#include "app/Mpris.h"
#include "app/Notifier.h"
#include "app/SettingsWindow.h"
#include "app/SleepTimerMenu.h"
#include "app/StatusItem.h"

#include "directory/DataStore.h"
#include "directory/LoginKeeper.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "platform/Retry.h"
#include "platform/ServiceConfig.h"
#include "platform/SleepWatcher.h"
#include "player/Session.h"
#include "player/StreamController.h"
#include "services/GoogleAnalyticsManager.h"
#include "ui/Controls.h"
#include "ui/HistoryWindow.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/PlainText.h"

namespace velmora {

// The login's signals are connected here, before anything can start it. terminate_ begins as a
// plain application quit; quit goes through it, so there is one place that decides how the program
// ends.
MenuController::MenuController(Session& session, DataStore& store, Preferences& preferences,
                               TitleHistory& history, QObject* parent)
    : QObject(parent),
      session_(session),
      store_(store),
      preferences_(preferences),
      history_(history),
      login_(std::make_unique<LoginKeeper>(store)),
      terminate_([] { QCoreApplication::quit(); }) {
  connect(login_.get(), &LoginKeeper::favoritesArrived, this, &MenuController::favoritesArrived);
  connect(login_.get(), &LoginKeeper::failed, this, &MenuController::launchIncomplete);
  connect(login_.get(), &LoginKeeper::loggedIn, this, [this] {
    // Each later login (20 hours on) brings the texts again: the
    // automatic update check follows it.
    if (favoritesShown_ && mainWindowController_)
      mainWindowController_->showNewVersionIfNecessary();
  });
}

MenuController::~MenuController() {
  // Taking down the panel could still report a change of its state; disconnected first, it cannot
  // call back into a controller that is half destroyed.
  if (panelController_) panelController_->disconnect(this);
  // These windows are created without a parent, so no other object deletes them along with the
  // controller.
  delete settings_;
  delete historyWindow_;
  delete technicalAlert_;
}

bool MenuController::preference(const char* key) const {
  // Both tray preferences are on unless the listener turned them off.
  const QString k = QLatin1String(key);
  // A key that was never stored counts as on; a stored false is the only way to turn it off. The
  // title notifications follow the same rule.
  return !preferences_.contains(k) || preferences_.boolForKey(k);
}

// Connections to the session are made before the tray menu exists. updateTrayMenu allows for that
// and until then refreshes only the media controls.
void MenuController::createMainWindows() {
  mainWindowController_ = std::make_unique<MainWindowController>(session_, store_, preferences_);
  mainWindowController_->setSocialHost(ServiceConfig::shared().socialWebHost);
  connect(&session_, &Session::titleChanged, this, [this] { updateTrayMenu(); });
  // Media keys and the desktop's media controls speak MPRIS.
  mpris_ = std::make_unique<Mpris>(
      session_, Mpris::Application{[this] { showMainWindow(); }, [this] { quit(); }});
  // Without a registration on the session bus the program goes on without media controls; every
  // later use therefore tests mpris_ first.
  if (!mpris_->registerOn(QDBusConnection::sessionBus())) mpris_.reset();
  // Neither the tray menu nor its tooltip shows the volume, so only the media controls need to
  // hear of it.
  connect(&session_, &Session::volumeChanged, this, [this] {
    if (mpris_) mpris_->refresh();
  });
  notifier_ = std::make_unique<Notifier>(QDBusConnection::sessionBus());
  connect(&session_, &Session::playingTitleChanged, this, &MenuController::notifyTitle);
  connect(&session_, &Session::stationFailed, this, &MenuController::notifyFailure);
  // The disk may fill long after the listener last looked.
  connect(&session_, &Session::recordingFailed, this, [this](const QString& message) {
    if (session_.isPlaying() && !watched()) notifier_->recordingStopped(message);
  });
  connect(&session_, &Session::recordingChanged, this, [this] { updateTrayMenu(); });
  connect(&session_, &Session::sleepTimerChanged, this, [this] { updateTrayMenu(); });
  StreamController& stream = streamController();
  const QString reconnect = QLatin1String(prefkeys::kReconnectOnDrop);
  // Applied once now and again whenever the preference changes. A key that is not stored means
  // reconnecting is on.
  const auto followReconnect = [this, &stream, reconnect] {
    stream.setReconnectOnDrop(!preferences_.contains(reconnect) ||
                              preferences_.boolForKey(reconnect));
  };
  followReconnect();
  preferences_.observe(reconnect, this, followReconnect);
  const QString margin = QLatin1String(prefkeys::kDropMarginSeconds);
  const auto followMargin = [this, &stream, margin] {
    // Keeps the margin between 0 and 60 seconds whatever was stored: 75 becomes 60, -5 becomes 0,
    // and text that is no number reads as 0.
    stream.setKeepAheadSeconds(std::clamp(preferences_.value(margin).toDouble(), 0.0, 60.0));
  };
  followMargin();
  preferences_.observe(margin, this, followMargin);
  // Before a suspend the sound stops; after it the station comes back, and
  // what waited for the network (a login, a favourite) goes at once.
  sleep_ = std::make_unique<SleepWatcher>(QDBusConnection::systemBus());
  connect(sleep_.get(), &SleepWatcher::aboutToSleep, this, [&stream] { stream.prepareForSleep(); });
  connect(sleep_.get(), &SleepWatcher::wokeUp, this, [this, &stream] {
    stream.wokeUp();
    login_->networkCameBack();
    // Once the login has started the list has already come from the directory, and asking for it
    // again would repeat the launch steps.
    if (isWaitingForDirectory()) directoryRetry_->now();
  });
  // Set before the window is loaded or shown, so that the first painting of the list is not
  // missed.
  trace_.markNextListPaint(*mainWindowController_, "first-list-painted");
  // Started at log-in: into the tray, when there is to be a tray icon.
  if (startHidden_ && preference(prefkeys::kShowMenuBar)) {
    mainWindowController_->loadWindow();
    // A desktop with no tray at all would leave Velmora nowhere to be seen:
    // a tray that comes with the session appears within seconds.
    QTimer::singleShot(kTrayGraceMs, this, [this] {
      // An icon that came within the grace time leaves the window hidden. If the listener switched
      // the icon off in the meantime, the window appears, as there is then nothing else to reach
      // Velmora by.
      if (!statusItem_ && mainWindowController_) mainWindowController_->showWindow();
    });
  } else {
    mainWindowController_->showWindow();
    trace_.mark("window-shown");
  }
  connect(mainWindowController_.get(), &MainWindowController::settingsRequested, this,
          &MenuController::showSettings);
  mainWindowController_->setSettingsAvailable(true);
  // The order counts from here on: both menus take their entries from the actions, the menu bar
  // adds some of them to the window, and the icon is handed the tray menu when it is made.
  buildActions();
  buildMenuBar(mainWindowController_->window()->menuBar);
  buildTrayMenu();
  updateMenuBarIcon();
  // Asking for the panel creates it, so it follows the session from the start and not only from
  // the first click on the icon.
  panelController()->follow(session_);
  preferences_.observe(QLatin1String(prefkeys::kShowMenuBar), this,
                       [this] { updateMenuBarIcon(); });
  preferences_.observe(QLatin1String(prefkeys::kChangeMenuBarIcon), this,
                       [this] { changeStatusItem(menuBarIconState_); });
}

// Starts playing at the next word on the favourites, good or bad. If the list is still empty and
// no last station is known, launcherPlayPause comes back here and waits anew, so favourites that
// arrive after a failed first try can still start the sound.
void MenuController::playWhenReady() {
  // Serves as the context of both connections: deleting it removes the two together, whichever
  // signal came first.
  auto* once = new QObject(this);
  const auto play = [this, once] {
    once->deleteLater();
    // Something the listener started while waiting is left alone; play-pause would stop it.
    if (mainWindowController_ && !session_.isPlaying()) launcherPlayPause();
  };
  connect(this, &MenuController::favoritesLoaded, once, play);
  // Favourites that cannot come must not keep the station silent.
  connect(this, &MenuController::favoritesUnavailable, once, play);
}

// Imports at once if the favourites are settled, otherwise at the first signal that they are. The
// path is copied into the callback because the caller's string may be gone by then.
void MenuController::importWhenReady(const QString& path) {
  const auto import = [this, path] {
    if (!mainWindowController_) return;
    showMainWindow();
    mainWindowController_->importStationsFrom(path);
  };
  // Settled means the first attempt has ended either way, not that favourites are present, so an
  // import also goes ahead when the directory cannot be reached.
  if (favoritesSettled_) {
    import();
    return;
  }
  // One object carries both connections, and its deletion ends the wait for the signal that did
  // not come.
  auto* once = new QObject(this);
  const auto later = [once, import] {
    once->deleteLater();
    import();
  };
  connect(this, &MenuController::favoritesLoaded, once, later);
  connect(this, &MenuController::favoritesUnavailable, once, later);
}

void MenuController::launcherPlayPause() {
  if (!mainWindowController_) return;
  // Only when there is neither a list, nor a chosen station, nor sound is there nothing for
  // play-pause to act on.
  if (session_.list().empty() && !session_.station() && !session_.isPlaying()) {
    // No list yet: the last station, if there is one, else wait for a list.
    if (StationRef last = store_.lastStation())
      session_.playStation(last);
    else
      playWhenReady();
    return;
  }
  // The last station, else the first of the list, as the media keys do.
  if (session_.station() || session_.isPlaying())
    session_.playPause();
  else
    session_.playAdjacent(1);
}

// Tells whether the listener has Velmora in front of them, in the window or the panel. The
// notifications use it to keep quiet about what is already on view. An open window without focus
// does not count.
bool MenuController::watched() const {
  return (mainWindowController_ && mainWindowController_->window()->isActiveWindow()) ||
         (panelController_ && panelController_->hasActivePanel());
}

StreamController& MenuController::streamController() const { return session_.streamController(); }

void MenuController::notifyTitle(const StationRef& station, const QString& title) {
  // Empty titles are dropped too, so a stream that clears its title between songs raises no blank
  // notification.
  if (title.isEmpty() || watched() || !preference(prefkeys::kTitleNotifications)) return;
  if (!station) return;
  const StationRef chosen = session_.station();
  // The window's cover belongs to the chosen station. If the title comes from another one, the
  // notification goes out with an empty image instead of the wrong picture. Stations are compared
  // by isEqual, since two objects may describe the same one.
  const bool shown = chosen && chosen->isEqual(station.get());
  notifier_->nowPlaying(station->mainText, title,
                        shown ? mainWindowController_->coverImage() : QImage());
}

void MenuController::notifyFailure(bool hadPlayed) {
  // A failure right after the listener's own click shows in the window;
  // one that ends a station they were listening to may have no one watching.
  const StationRef station = session_.station();
  // A station that had played is thus reported even with the window in front; one that never
  // started is reported only when nobody is looking.
  if (station && (hadPlayed || !watched())) notifier_->stationFailed(station->mainText, hadPlayed);
}

// Made on first use and kept. The signal is connected before the icon's highlight is set from the
// panel's present state, so no change falls between the two.
PanelController* MenuController::panelController() {
  if (!panelController_) {
    panelController_ = std::make_unique<PanelController>(this);
    connect(panelController_.get(), &PanelController::hasActivePanelChanged, this,
            [this](bool active) { setHasActiveIcon(active); });
    setHasActiveIcon(panelController_->hasActivePanel());
  }
  return panelController_.get();
}

// Brings the icon into line with the preference. It may be called at any time: by the preference,
// by the timer that looks for a tray, and at launch; when icon and preference already agree it
// changes nothing.
void MenuController::updateMenuBarIcon() {
  const bool wanted = preference(prefkeys::kShowMenuBar);
  if (wanted && !statusItem_) {
    const std::optional<StatusItem::Kind> kind = StatusItem::availableKind();
    if (!kind) {
      // No tray yet (a panel still starting, or none at all): look again
      // now and then, and make the icon when one appears.
      if (!trayWatch_) {
        // One timer serves all the attempts, every 5 seconds, and is only stopped when an icon is
        // made or no longer wanted; starting it again while it runs merely restarts the interval.
        trayWatch_ = new QTimer(this);
        trayWatch_->setInterval(5000);
        connect(trayWatch_, &QTimer::timeout, this, [this] { updateMenuBarIcon(); });
      }
      trayWatch_->start();
      return;
    }
    if (trayWatch_) trayWatch_->stop();
    statusItem_ = std::make_unique<StatusItem>(*kind);
    statusItem_->setImage(QStringLiteral("iconVLMenuBarPlayN"));
    statusItem_->setAlternateImage(QStringLiteral("iconVLMenuBarPlayH"));
    // The tray menu must have been built by now, or the icon would be given a null menu.
    statusItem_->setContextMenu(trayMenu_.get());
    connect(statusItem_.get(), &StatusItem::clicked, this,
            [this](const QPoint& at) { togglePanel(at); });
    connect(statusItem_.get(), &StatusItem::middleClicked, this,
            [this] { panelPlayPausePressed(); });
    connect(statusItem_.get(), &StatusItem::volumeStepsRequested, this,
            [this](int steps) { stepVolume(steps); });
    // A new icon starts without highlight and with the panel closed, then takes over the last
    // known playing state, which may have changed while there was no icon.
    setHasActiveIcon(false);
    panelController()->setHasActivePanel(false);
    changeStatusItem(menuBarIconState_);
  } else if (!wanted && statusItem_) {
    statusItem_.reset();
    // The panel takes its place from the icon's rectangle, so it is closed together with the icon.
    panelController()->setHasActivePanel(false);
  } else if (!wanted && trayWatch_) {
    trayWatch_->stop();
  }
}

void MenuController::changeStatusItem(bool playing) {
  // Kept even when there is no icon: updateTrayMenu words the play entry by it, and
  // updateMenuBarIcon hands it to an icon made later.
  menuBarIconState_ = playing;
  // Comes before the test for an icon because the menu bar and the media controls need the new
  // state with or without one.
  updateTrayMenu();
  if (!statusItem_) return;
  const bool pause = preference(prefkeys::kChangeMenuBarIcon) && !playing;
  statusItem_->setImage(pause ? QStringLiteral("iconVLMenuBarPauseN")
                              : QStringLiteral("iconVLMenuBarPlayN"));
  statusItem_->setAlternateImage(pause ? QStringLiteral("iconVLMenuBarPauseH")
                                       : QStringLiteral("iconVLMenuBarPlayH"));
}

bool MenuController::hasActiveIcon() const { return statusItem_ && statusItem_->isHighlighted(); }

void MenuController::setHasActiveIcon(bool active) {
  if (statusItem_) statusItem_->setHighlighted(active);
}

void MenuController::togglePanel(const QPoint& clickPoint) {
  PanelController* panel = panelController();
  panel->setClickPoint(clickPoint);
  // A click on the icon while the panel is open first closes the panel, as a click outside it, and
  // only then arrives here. Without this guard the same click would open it again at once.
  if (!panel->hasActivePanel() && panel->closedByClickElsewhereWithin(kReopenGuardMs)) return;
  const bool open = !panel->hasActivePanel();
  setHasActiveIcon(open);
  panel->setHasActivePanel(open);
}

// An empty rectangle tells the panel that there is no icon to line up with.
QRect MenuController::statusRectForPanelController(PanelController*) {
  return statusItem_ ? statusItem_->globalRect() : QRect();
}

void MenuController::panelPlayPausePressed() {
  if (mainWindowController_) session_.playPause();
}

void MenuController::stepVolume(int steps) {
  if (!mainWindowController_) return;
  // Steps may be negative. The sum is held between 0 and 100, so a change of +10 from 95 ends at
  // 100, and the tip shows that same figure.
  const int percent =
      std::clamp(session_.volumePercent() + steps * kWheelVolumeStepPercent, 0, 100);
  session_.setVolumePercent(percent);
  if (statusItem_) statusItem_->showBriefly(tr("Volume %1%").arg(percent));
}

void MenuController::panelRecordPressed() {
  if (mainWindowController_) session_.toggleRecording();
}

// Creates the actions once for all the menus. It must run before buildMenuBar and buildTrayMenu,
// and updateTrayMenu relies on it as well.
void MenuController::buildActions() {
  const auto action = [this](const QString& text, auto slot) {
    // The controller is the parent, not a menu, so an action shared by several menus does not
    // disappear with one of them.
    auto* a = new QAction(text, this);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  showAction_ = action(tr("Show Velmora"), [this] { velmoraMenuOptionClicked(); });
  showAction_->setCheckable(true);
  playAction_ = action(tr("Play"), [this] { panelPlayPausePressed(); });
  // This entry is a heading and has no slot: it stays disabled, and updateTrayMenu shows it with
  // the station's name once there is a station.
  stationAction_ = new QAction(this);
  stationAction_->setEnabled(false);
  stationAction_->setVisible(false);
  copyTitleAction_ = action(tr("Copy Title"), [this] {
    // Reads the title at the moment of the click, so a song that changed while the menu was open
    // is copied under its new title.
    if (mainWindowController_) QGuiApplication::clipboard()->setText(session_.title());
  });
  copyTitleAction_->setVisible(false);
  recordAction_ = action(tr("Record"), [this] { session_.toggleRecording(); });
  recordAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  // A single submenu that both the menu bar and the tray menu show; it has to exist before either
  // is built.
  sleepMenu_ = std::make_unique<SleepTimerMenu>(session_);
  addStationAction_ = action(tr("Add Station…"), [this] {
    if (!mainWindowController_) return;
    showMainWindow();
    mainWindowController_->addStation();
  });
  addStationAction_->setShortcut(QKeySequence::New);
  importAction_ = action(tr("Import Stations…"), [this] {
    if (!mainWindowController_) return;
    showMainWindow();
    mainWindowController_->chooseImportFile();
  });
  exportAction_ = action(tr("Export Stations…"), [this] {
    if (!mainWindowController_) return;
    showMainWindow();
    mainWindowController_->chooseExportFile();
  });
  historyAction_ = action(tr("History"), [this] { showHistory(); });
  historyAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  preferencesAction_ =
      action(tr("Preferences…"), [this] { showSettings(SettingsTab::Preferences); });
  preferencesAction_->setShortcut(QKeySequence::Preferences);
  preferencesAction_->setMenuRole(QAction::PreferencesRole);
  requestAction_ =
      action(tr("Request a Station…"), [this] { showSettings(SettingsTab::RequestStation); });
  contactAction_ = action(tr("Contact Us…"), [this] { showSettings(SettingsTab::ContactUs); });
  updatesAction_ = action(tr("Check for Updates…"), [this] { checkForUpdatesClicked(); });
  aboutAction_ = action(tr("About Velmora"), [this] { showSettings(SettingsTab::About); });
  aboutAction_->setMenuRole(QAction::AboutRole);
  quitAction_ = action(tr("Quit Velmora"), [this] { quit(); });
  quitAction_->setShortcut(QKeySequence::Quit);
  quitAction_->setMenuRole(QAction::QuitRole);
}

void MenuController::buildMenuBar(QMenuBar* bar) {
  if (!bar) return;
  QMenu* app = bar->addMenu(tr("&Velmora"));
  app->addAction(addStationAction_);
  app->addAction(importAction_);
  app->addAction(exportAction_);
  app->addSeparator();
  app->addAction(recordAction_);
  // Adding an existing menu does not hand over ownership: sleepMenu_ remains the owner, which lets
  // the tray menu take the same one.
  app->addMenu(sleepMenu_.get());
  app->addAction(historyAction_);
  app->addSeparator();
  app->addAction(preferencesAction_);
  app->addAction(updatesAction_);
  app->addSeparator();
  app->addAction(quitAction_);
  QMenu* help = bar->addMenu(tr("&Help"));
  help->addAction(requestAction_);
  help->addAction(contactAction_);
  help->addSeparator();
  help->addAction(aboutAction_);
  // The shortcuts work while the window has focus, menu bar shown or not.
  mainWindowController_->window()->addActions(
      {addStationAction_, recordAction_, historyAction_, preferencesAction_, quitAction_});
}

void MenuController::buildTrayMenu() {
  // Some trays never send a left click (GNOME's extension opens the menu
  // instead): everything the panel and the menu bar offer is here too.
  trayMenu_ = std::make_unique<QMenu>();
  trayMenu_->addAction(showAction_);
  trayMenu_->addAction(playAction_);
  trayMenu_->addAction(stationAction_);
  trayMenu_->addAction(copyTitleAction_);
  trayMenu_->addAction(recordAction_);
  trayMenu_->addMenu(sleepMenu_.get());
  trayMenu_->addAction(addStationAction_);
  trayMenu_->addAction(importAction_);
  trayMenu_->addAction(exportAction_);
  trayMenu_->addAction(historyAction_);
  trayMenu_->addSeparator();
  trayMenu_->addAction(preferencesAction_);
  trayMenu_->addAction(requestAction_);
  trayMenu_->addAction(contactAction_);
  trayMenu_->addAction(updatesAction_);
  trayMenu_->addAction(aboutAction_);
  trayMenu_->addSeparator();
  trayMenu_->addAction(quitAction_);
  // Brings the entries up to date as the menu opens. The check mark on the first entry depends on
  // whether the window is visible at that moment.
  connect(trayMenu_.get(), &QMenu::aboutToShow, this, [this] { updateTrayMenu(); });
}

// Shows or closes the window. The action is checkable and flips its own mark when clicked, but the
// decision here, like the mark set by updateTrayMenu, goes by the window itself.
void MenuController::velmoraMenuOptionClicked() {
  QWidget* w = mainWindowController_ ? mainWindowController_->window() : nullptr;
  // Qt also calls a covered or minimised window visible, so in that case the click closes it and a
  // second click brings it back.
  if (w && w->isVisible())
    w->close();
  else
    showMainWindow();
}

void MenuController::showSettings(SettingsTab tab) {
  // One settings window: asked again, it comes forward on the wanted tab
  // and keeps what was typed into its forms.
  if (!settings_) {
    settings_ = new SettingsWindow(store_, preferences_, &streamController());
    settings_->setAttribute(Qt::WA_DeleteOnClose);
    // Goes through quit instead of copying terminate_, so whatever terminate_ holds when the
    // window asks is what runs.
    settings_->setTerminate([this] { quit(); });
  }
  settings_->selectTab(tab);
  settings_->show();
  // Showing a window that is already open does not bring it forward; raising and activating it
  // does.
  settings_->raise();
  settings_->activateWindow();
}

void MenuController::showHistory() {
  if (!mainWindowController_) return;
  if (!historyWindow_) {
    historyWindow_ = new HistoryWindow(history_, session_, store_, preferences_);
    historyWindow_->setAttribute(Qt::WA_DeleteOnClose);
    // Ctrl+H, Ctrl+Q and Ctrl+, work from it as from the main window.
    historyWindow_->addActions({historyAction_, preferencesAction_, quitAction_});
  }
  historyWindow_->showWindow();
}

void MenuController::checkForUpdatesClicked() {
  if (mainWindowController_) mainWindowController_->checkForUpdatesClicked();
}

void MenuController::quit() { terminate_(); }

void MenuController::showTechnicalProblems() {
  // Several requests may fail one after another; one alert is enough, as closing it ends the
  // program.
  if (technicalAlert_) return;
  auto* box = new QMessageBox;
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->setIcon(QMessageBox::Critical);
  box->setWindowTitle(tr("Technical Problems"));
  box->setText(tr("Velmora is over capacity."));
  box->setInformativeText(tr("Please wait a moment and try again."));
  box->addButton(tr("Ok"), QMessageBox::AcceptRole);
  // Connected to finished and not to the button, so Escape or the window's close box quits as
  // well. The box is shown without a nested event loop, and this method returns at once.
  connect(box, &QMessageBox::finished, this, [this] { quit(); });
  technicalAlert_ = box;
  box->show();
}

void MenuController::updateTrayMenu() {
  // Every change of state, station, title and volume passes here.
  if (mpris_) mpris_->refresh();
  // Stands for the actions as well: they are made before the tray menu, so once it exists the
  // pointers used below are set.
  if (!trayMenu_) return;
  QWidget* w = mainWindowController_ ? mainWindowController_->window() : nullptr;
  showAction_->setChecked(w && w->isVisible());
  playAction_->setText(menuBarIconState_ ? tr("Pause") : tr("Play"));
  const StationRef station = session_.station();
  playAction_->setEnabled(bool(station));
  stationAction_->setVisible(bool(station));
  // The text is replaced only when there is a station; otherwise the entry is hidden and its old
  // text is not seen.
  if (station) stationAction_->setText(plaintext::forMenu(station->mainText));
  const QString title = session_.title();
  copyTitleAction_->setVisible(!title.isEmpty());
  const bool recording = session_.isRecording();
  recordAction_->setText(recording ? tr("Stop Recording") : tr("Record"));
  // A running recording can always be stopped from here, even if the session could not begin a new
  // one at this moment.
  recordAction_->setEnabled(recording || session_.canRecord());
  // The tooltip grows line by line, for example "Velmora: Some Station playing", then the title,
  // then "Recording", then the sleep timer. Title and later lines are appended after the station's
  // name is filled in, so a "%1" in a title is left as it is.
  QString tip = station ? (menuBarIconState_ ? tr("Velmora: %1 playing") : tr("Velmora: %1"))
                              .arg(station->mainText)
                        : tr("Velmora");
  if (!title.isEmpty()) tip += QLatin1Char('\n') + title;
  if (recording) tip += QLatin1Char('\n') + tr("Recording");
  if (const QString stops = SleepTimerMenu::stopsIn(session_.sleepTimer()); !stops.isEmpty())
    tip += QLatin1Char('\n') + stops;
  if (statusItem_) statusItem_->setToolTip(tip);
}

void MenuController::showMenu() {
  createMainWindows();
  // The store may answer after the controller is gone; the guarded pointer turns such a late
  // answer into nothing.
  QPointer<MenuController> self(this);
  store_.getLocalStationsWithSuccess(
      [self](bool fromFiles) {
        if (self) self->stationsArrived(fromFiles);
      },
      [self](const DirectoryError& error) {
        if (!self) return;
        // Started at log-in, the network is often not up yet: the tray
        // waits for it. A window launch, or a directory that answers with
        // an error, gets the alert.
        if (self->startHidden_ && error.unreachable()) {
          self->waitForDirectory();
          return;
        }
        Q_EMIT self->localStationsFailed(error);
        self->showTechnicalProblems();
      });
}

// The retry object is kept after it has done its work, so its existence alone does not mean
// waiting. The login starts with the first list from the directory, which is what ends the wait.
bool MenuController::isWaitingForDirectory() const { return directoryRetry_ && !login_->started(); }

void MenuController::waitForDirectory() {
  if (!directoryRetry_) {
    directoryRetry_ = new Retry(
        LoginKeeper::kLongestPauseSeconds, [this] { askDirectoryAgain(); }, this);
    // Only on the first failure: whoever waits for favourites is told that they are not coming for
    // now, so playing or importing can go ahead. Later rounds just schedule the next attempt.
    launchIncomplete();
  }
  directoryRetry_->later();
}

void MenuController::askDirectoryAgain() {
  // An attempt made early, after a wake-up for instance, must not leave an older timer running
  // beside it; only another failure sets a new one.
  if (directoryRetry_) directoryRetry_->stop();
  QPointer<MenuController> self(this);
  store_.fetchLocalStationsWithSuccess(
      [self] {
        if (self) self->stationsArrived(false);
      },
      [self](const DirectoryError& error) {
        if (!self) return;
        // An unreachable directory is waited for again without an alert. Any other error means it
        // did answer, so waiting for the network would not help, and the alert ends the launch.
        if (error.unreachable()) {
          self->waitForDirectory();
          return;
        }
        Q_EMIT self->localStationsFailed(error);
        self->showTechnicalProblems();
      });
}

void MenuController::showStationsForDisplay() {
  const StationList shown = mainWindowController_->stationsForDisplay();
  // With nothing to show yet, the window says that it is still starting instead of presenting an
  // empty list.
  if (!shown.isEmpty())
    mainWindowController_->populateStations(shown, false);
  else
    mainWindowController_->setInitializingState();
}

void MenuController::stationsArrived(bool fromFiles) {
  // Must come before the list is filled, or the painting it is meant to time could already be
  // over.
  if (!fromFiles) trace_.markNextListPaint(*mainWindowController_, "directory-list-painted");
  showStationsForDisplay();
  // Login, then favourites, each tried again until it works (LoginKeeper).
  if (!fromFiles) login_->start();
}

// The list is filled again because the favourites can change what is to be displayed. This may
// also run after launchIncomplete, when a later attempt succeeds, and then still announces the
// favourites.
void MenuController::favoritesArrived() {
  mainWindowController_->populateStations(mainWindowController_->stationsForDisplay(), false);
  mainWindowController_->showNewVersionIfNecessary();
  session_.analytics().reportViewWithScreen(QStringLiteral("home"));
  // Set before the signal, so a slot that asks for an import runs it at once instead of waiting
  // for a signal that is already being sent.
  favoritesSettled_ = favoritesShown_ = true;
  Q_EMIT favoritesLoaded();
}

void MenuController::launchIncomplete() {
  // Only the first outcome counts: repeated failures, or one after the favourites have arrived,
  // announce nothing more. favoritesShown_ is left alone, so later logins do not check for updates
  // until favourites have really come.
  if (favoritesSettled_) return;
  favoritesSettled_ = true;
  Q_EMIT favoritesUnavailable();
}

void MenuController::showMainWindow() {
  if (mainWindowController_) mainWindowController_->showWindow();
}

}  // namespace velmora
