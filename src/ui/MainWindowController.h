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
#include "directory/OwnStations.h"
#include "directory/StationListTransfer.h"
#include "directory/StationObject.h"
#include "player/Session.h"
#include "ui/SettingsTab.h"
#include "ui/StationDialog.h"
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

// The main window: the station table with its search and sorting, and the
// station panel above it with playback, favourite, volume and website
// controls. What plays is the session's: the window shows it and asks it
// for what the listener clicks. Main thread only.
class MainWindowController : public QObject {
  Q_OBJECT

 public:
  MainWindowController(Session& session, DataStore& store, Preferences& preferences,
                       QObject* parent = nullptr);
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
  // Stores the volume now (else it is stored once it rests).
  void saveVolume() { session_.saveVolume(); }
  static constexpr int kVolumeRestMs = Session::kVolumeRestMs;
  // Plays the station `step` rows from the chosen one in the shown list,
  // round at the ends (desktop media keys' next and previous).
  void playAdjacentStation(int step) { session_.playAdjacent(step); }
  void btnWebsiteClicked(QWidget* sender);
  void settingsPressed() { showSettingsWithSelectedTab(SettingsTab::About); }
  void btnPoweredByPressed() { showSettingsWithSelectedTab(SettingsTab::PoweredBy); }
  void showSettingsWithSelectedTab(SettingsTab tab);
  // The title the station in the panel announces while it plays, shown on
  // its own line under the status line.
  QString nowPlaying() const { return session_.title(); }
  void showNowPlaying();
  void setOptionsIcons();
  void setInitializingState();
  StyledText stationDescriptionWithStatus(const QString& status, const QColor& color,
                                          int cut = 0) const;

  const StationList& stations() const { return stations_; }
  StationRef chosenStation() const { return session_.station(); }
  void setChosenStation(StationRef station) { session_.choose(std::move(station)); }
  bool isSearchMode() const { return searchMode_; }
  Session& session() const { return session_; }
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

  // The listener's own stations: shown after the favourites, with a mark
  // of their own, and found by the search beside the directory's.
  OwnStations& ownStations() const { return *own_; }
  bool isOwn(const StationObject& station) const { return own_->contains(station); }
  // The favourites, the listener's own stations, then the directory's list.
  StationList stationsForDisplay() const;
  // "Add Station…", its fields filled from `fields` (an address played
  // that the listener keeps); "Edit Station…"; "Remove Station…", asked first.
  void addStation(const OwnStations::Fields& fields = {}, const StationRef& adopt = nullptr);
  void editStation(const StationRef& station);
  void removeStation(const StationRef& station);
  // The add or edit dialog while it is open; the removal's question.
  StationDialog* stationDialog() const { return stationDialog_; }
  // Lists in and out (M3U/M3U8, PLS, XSPF): a file dialog first, or the
  // file given (dropped on the window, `velmora --import`). The import's
  // summary shows as an alert; an export that wrote says so in the bar.
  void chooseImportFile();
  void chooseExportFile();
  void importStationsFrom(const QString& path);
  void exportStationsTo(const QString& path);
  QMessageBox* importSummary() const { return importAlert_; }
  QMessageBox* removeStationAlert() const { return removeAlert_; }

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
  // Makes `station` the session's, played or only shown, as this window's own choice.
  void choose(StationRef station, bool play);
  // The session chose another station, or this window did (`choosing_`).
  void chosenStationChanged(bool willPlay);
  void showState(Session::State state);
  // The status for the state, with the sleep timer's count.
  void showPlaybackStatus(Session::State state);
  void showVolume();
  void updateListStatus();
  bool isFavorite(const StationObject& station) const;
  // The station table's menu at `at` (the viewport's point).
  void stationsTableMenu(const QPoint& at);
  // A drag of one local file over the window, or its drop (imported).
  bool acceptStationListDrop(QEvent* event);
  // An alert made to show: a sheet on the window while it shows.
  QMessageBox* newAlert();
  // The hearts (the panel's, the table's) and the list after the favourites changed.
  void showFavoritesChanged();
  void favoriteRefused(const StationRef& station, bool wasAdd, const DirectoryError& why);
  void saveWindowState();

  Session& session_;
  DataStore& store_;
  Preferences& preferences_;
  std::unique_ptr<MainWindow> window_;
  StationTableModel* model_ = nullptr;  // owned by this object
  QString socialHost_;

  StationList stations_;          // the rows in display order
  StationList originalStations_;  // as last delivered
  bool choosing_ = false;         // this window is choosing the session's station
  bool searchMode_ = false;
  bool firstPopulate_ = true;
  bool firstResize_ = true;
  bool preventAutoPlay_ = false;
  bool windowLoaded_ = false;
  QString lastSearch_;
  QTimer searchTimer_;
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
  QAction* startAction_ = nullptr;
  QAction* stopAction_ = nullptr;
  QString notice_;
  bool inCheckForUpdates_ = false;
  QPointer<QMessageBox> updateAlert_;
  QPointer<QMessageBox> favoriteAlert_;
  std::unique_ptr<OwnStations> own_;
  std::unique_ptr<StationListTransfer> transfer_;
  QPointer<QMessageBox> importAlert_;
  QPointer<StationDialog> stationDialog_;
  QPointer<QMessageBox> removeAlert_;
};

}  // namespace velmora
