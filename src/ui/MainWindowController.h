#pragma once

#include <QColor>
#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "directory/DirectoryError.h"
#include "directory/StationObject.h"
#include "player/StreamController.h"
#include "ui/StyledText.h"

class QAction;
class QUrl;

namespace velmora {

class CoverLoader;
class DataStore;
class DescriptionPopover;
class DescriptionPopupController;
class MainWindow;
class Preferences;
class StationTableModel;

// The settings window's tabs.
enum class SettingsTab { About, RequestStation, PoweredBy, ContactUs, Preferences };

// The tray's drop-down panel as the main window keeps it in step.
class PanelStationView {
 public:
  virtual ~PanelStationView() = default;
  virtual void setStationInfo(const StationRef& station, int32_t state, bool buffering) = 0;
  // The title the station announces; empty when none.
  virtual void setNowPlaying(const QString& title) = 0;
};

// The main window: the station table with its search and sorting, the
// station panel above it with playback, favourite, volume and website
// controls, and the playback events of the stream controller, whose
// delegate it is. Main thread only; events raised on another thread are
// moved to the main thread in the order they were raised.
class MainWindowController : public QObject, public StreamControllerDelegate {
  Q_OBJECT

 public:
  MainWindowController(DataStore& store, Preferences& preferences, QObject* parent = nullptr);
  ~MainWindowController() override;

  MainWindow* window() const { return window_.get(); }
  // Shows the window, loading it (volume, saved geometry) the first time.
  void showWindow();
  // What showing the window first does (its saved size, the volume), for a
  // window that stays hidden for now.
  void loadWindow();

  // Lists and search.
  void populateStations(const StationList& list, bool searchMode);
  QString currentSearch() const;
  void runSearch();
  void runSearchInternal();
  void markChosenStation();
  void windowDidResize();
  void tableViewSelectionDidChange();

  // Playback controls and the station panel.
  bool isPlaying() const;
  void playPauseClicked();
  void startPlayingClicked();
  void stopPlayingClicked();
  void favoriteButtonPressed();
  void volumeSliderChanged();
  // Stores the slider's volume now (else it is stored once it rests).
  void saveVolume();
  static constexpr int kVolumeRestMs = 500;
  // The volume slider's place from 0 to 1 (desktop media controls).
  double volumeFraction() const;
  void setVolumeFraction(double volume);
  // Plays the station `step` rows from the chosen one in the shown list,
  // round at the ends (desktop media keys' next and previous).
  void playAdjacentStation(int step);
  // Plays a stream or playlist address as a station of its own.
  void playAddress(const QUrl& url);
  void btnWebsiteClicked(QWidget* sender);
  void settingsPressed() { showSettingsWithSelectedTab(SettingsTab::About); }
  void btnPoweredByPressed() { showSettingsWithSelectedTab(SettingsTab::PoweredBy); }
  void showSettingsWithSelectedTab(SettingsTab tab);
  void populateStationInfo(bool play);
  // The title the station in the panel announces while it plays, shown on
  // its own line under the status line.
  QString nowPlaying() const;
  void showNowPlaying();
  void setOptionsIcons() { setOptionsIconsWithBufferingMode(false); }
  void setOptionsIconsWithBufferingMode(bool buffering);
  void updateTopPanelwithBufferingMode(bool buffering);
  void setInitializingState();
  StyledText stationDescriptionWithStatus(const QString& status, const QColor& color,
                                          int cut = 0) const;

  // StreamControllerDelegate.
  void streamWillStartConnecting() override;
  void streamWillStartBuffering() override;
  void streamDidStart() override;
  void streamDidStop() override;
  void streamDidFail() override;

  const StationList& stations() const { return stations_; }
  StationRef chosenStation() const { return chosenStation_; }
  void setChosenStation(StationRef station) { chosenStation_ = std::move(station); }
  bool isSearchMode() const { return searchMode_; }
  StreamController* streamController() const { return streamController_; }
  void setStreamController(StreamController* controller);
  PanelStationView* panelController() const { return panelController_; }
  void setPanelController(PanelStationView* panel) { panelController_ = panel; }
  // The settings window exists: its two buttons show.
  void setSettingsAvailable(bool available);
  // The social network's web host for the description popover.
  void setSocialHost(const QString& host) { socialHost_ = host; }
  // A line in the bar at the bottom, until the list changes.
  void showNotice(const QString& text);

  // The update check: the manual one always answers; the automatic one
  // (after each login) speaks only of a newer version not skipped.
  void checkForUpdatesClicked();
  void showNewVersionIfNecessary();
  static constexpr int kNewVersionAlertContext = 1003;
  enum class NewVersionAnswer { Ok, Cancel, Skip };
  void alertDidEnd(NewVersionAnswer answer, int context);
  bool inCheckForUpdates() const { return inCheckForUpdates_; }
  // The alert now on the main window (new version, up to date), if any.
  QMessageBox* updateAlert() const { return updateAlert_; }
  // Where "download_url" leads, or an empty address when it is no web page.
  static QUrl downloadUrl(const DataStore& store);

  StationTableModel* tableModel() const { return model_; }
  DescriptionPopover* descriptionPopover() const { return descriptionPopover_; }
  // The alert saying the directory refused a favourite, while it shows.
  QMessageBox* favoriteAlert() const { return favoriteAlert_; }
  QAction* startPlayingAction() const { return startAction_; }
  QAction* stopPlayingAction() const { return stopAction_; }
  CoverLoader& coverLoader() { return *covers_; }
  // The chosen station's own cover as shown, or a null image while there
  // is none (the default stands in).
  QImage coverImage() const { return cover_; }

 Q_SIGNALS:
  void settingsRequested(SettingsTab tab);
  // A cover was set into the station panel (tests wait for it).
  void coverShown(bool isDefault);
  // The chosen station failed for good; `hadPlayed`: it played before it
  // dropped (its reconnects, if any, gave up).
  void stationFailed(bool hadPlayed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct SortDescriptor {
    int column;
    bool ascending;
  };

  void awakeFromNib();
  void windowDidLoad();
  void connectViews();
  void sortDescriptorsDidChange(const QList<SortDescriptor>& previous);
  void headerClicked(int column);
  void showSortIndicator();
  void sortStations();
  void rowActivated(int row);
  void focusTableFromSearch();
  void showStatus(const QString& status, const QColor& color);
  void showDescriptionText(const QString& text);
  void refitStatus();
  void loadCover();
  void playChosenStation();
  void updateListStatus();
  bool isFavorite(const StationObject& station) const;
  // An alert made to show: a sheet on the window while it shows.
  QMessageBox* newAlert();
  // The hearts (the panel's, the table's) and the list after the favourites changed.
  void showFavoritesChanged();
  void favoriteRefused(const StationRef& station, bool wasAdd, const DirectoryError& why);
  // Runs `fn` now on the main thread, or queued for it from another thread.
  void onMainThread(std::function<void()> fn);
  void saveWindowState();

  DataStore& store_;
  Preferences& preferences_;
  std::unique_ptr<MainWindow> window_;
  StationTableModel* model_ = nullptr;  // owned by this object
  StreamController* streamController_ = nullptr;
  PanelStationView* panelController_ = nullptr;
  QString socialHost_;

  StationList stations_;          // the rows in display order
  StationList originalStations_;  // as last delivered
  StationRef chosenStation_;
  bool searchMode_ = false;
  bool firstPopulate_ = true;
  bool firstResize_ = true;
  bool preventAutoPlay_ = false;
  bool windowLoaded_ = false;
  QString lastSearch_;
  QTimer searchTimer_;
  QTimer volumeSave_;
  QList<SortDescriptor> sortDescriptors_;

  // What the status line shows, so it is fitted again when its field resizes.
  struct ShownStatus {
    QString status;
    QColor color;
  };
  std::optional<ShownStatus> shownStatus_;

  DescriptionPopover* descriptionPopover_ = nullptr;  // made once, owned by the window
  std::unique_ptr<CoverLoader> covers_;
  uint64_t coverSerial_ = 0;
  QImage cover_;
  bool chosenStationPlayed_ = false;  // since it was last asked to play
  QAction* startAction_ = nullptr;
  QAction* stopAction_ = nullptr;
  QString notice_;
  bool inCheckForUpdates_ = false;
  QPointer<QMessageBox> updateAlert_;
  QPointer<QMessageBox> favoriteAlert_;
};

}  // namespace velmora
