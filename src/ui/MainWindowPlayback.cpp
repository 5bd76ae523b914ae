// The main window's station panel: playback, favourite, volume and website
// controls, and the session's station shown with its cover and status line.
#include <QAction>
#include <QDir>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QUrl>

#include "directory/DataStore.h"
#include "directory/Stream.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/Player.h"
#include "ui/Controls.h"
#include "ui/CoverLoader.h"
#include "ui/DescriptionPopover.h"
#include "ui/Images.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/PlainText.h"
#include "ui/StationTableModel.h"
#include "ui/StatusLine.h"
#include "ui/StyledTextLabel.h"
#include "ui/TableViews.h"

namespace velmora {

// Keeps the station panel in step with the session and turns the listener's clicks into calls on
// it. The playback and volume handlers hold no playing state of their own: they call the session,
// and what it then reports is drawn by chosenStationChanged for another station and by showState
// for another state. Both end up in setOptionsIcons, which works out the buttons afresh from the
// session, the favourites and the listener's own stations. The status line is remembered in
// shownStatus_ so it can be fitted again, and covers arrive later, matched to their request by
// coverSerial_.
void MainWindowController::setSettingsAvailable(bool available) {
  window_->btnSettings->setVisible(available);
  window_->btnPoweredBy->setVisible(available);
}

// The session has to load its volume first, since showVolume only copies what the session holds at
// that moment.
void MainWindowController::windowDidLoad() {
  session_.loadVolume();
  showVolume();
}

void MainWindowController::showVolume() {
  // The slider's signals are held while its value is set, so showing the session's volume is not
  // taken for the listener moving the slider and sent back to the session.
  const QSignalBlocker quiet(window_->volumeSlider);
  window_->volumeSlider->setValue(session_.volumePercent());
}

bool MainWindowController::isPlaying() const { return session_.isPlaying(); }

void MainWindowController::playPauseClicked() { session_.playPause(); }

void MainWindowController::startPlayingClicked() { session_.play(); }

void MainWindowController::stopPlayingClicked() { session_.stop(); }

void MainWindowController::volumeSliderChanged() {
  session_.setVolumePercent(window_->volumeSlider->value());
}

// Picks one of three actions in the same order in which setOptionsIcons picks the heart's tool
// tip: let go of an own station, keep a played address, or switch a directory favourite. The two
// orders must agree, or the button would do something other than what it says.
void MainWindowController::favoriteButtonPressed() {
  const StationRef chosen = session_.station();
  if (!chosen) return;
  // An address played (from the desktop's media controls, say) is kept as
  // a station of the listener's own; one of those is let go.
  if (const StationRef own = own_->find(*chosen)) {
    // This only asks. The heart stays on until the listener confirms, and the alert's handler then
    // refreshes the list.
    removeStation(own);
    return;
  }
  if (chosen->stationId.isEmpty()) {
    // The dialog starts with the playing address's fields, and the chosen station goes along as
    // the one to adopt.
    addStation(OwnStations::fieldsOf(*chosen), chosen);
    return;
  }
  if (isFavorite(*chosen))
    store_.removeFavorite(chosen);
  else
    store_.addFavorite(chosen);
  // The heart changes at once, before the directory has answered. If it refuses, favoriteRefused
  // draws the hearts and the list again.
  showFavoritesChanged();
}

// Without a search the favourites lead the list, so a change moves rows and the list is built
// anew. With a search the rows stay where they are and the chosen one is marked again after the
// reload.
void MainWindowController::showFavoritesChanged() {
  setOptionsIcons();
  if (!currentSearch().isEmpty()) {
    // The results stay; only their hearts change.
    model_->beginReload();
    model_->endReload();
    markChosenStation();
  } else {
    populateStations(stationsForDisplay(), false);
  }
}

void MainWindowController::favoriteRefused(const StationRef& station, bool wasAdd,
                                           const DirectoryError& why) {
  // The store has undone it already: the heart shows what the directory holds.
  showFavoritesChanged();
  // One refusal shows at a time: an older alert is closed before favoriteAlert_ is pointed at the
  // new one.
  if (favoriteAlert_) favoriteAlert_->close();
  QMessageBox* alert = newAlert();
  alert->setIcon(QMessageBox::Warning);
  alert->setText(wasAdd
                     ? tr("“%1” could not be kept among your favorites.").arg(station->mainText)
                     : tr("“%1” could not be removed from your favorites.").arg(station->mainText));
  alert->setInformativeText(why.text);
  alert->addButton(tr("Ok"), QMessageBox::AcceptRole);
  // The station's name and the directory's words are text, not markup.
  plaintext::keepPlain(alert);
  favoriteAlert_ = alert;
  alert->open();
}

void MainWindowController::btnWebsiteClicked(QWidget* sender) {
  const StationRef chosen = session_.station();
  if (!chosen) return;
  if (!descriptionPopover_) descriptionPopover_ = new DescriptionPopover(window_.get());
  // The popover is made once and reused, but its content is made for each click, so it shows the
  // station chosen now and the social host set by now.
  descriptionPopover_->setContentController(
      std::make_unique<DescriptionPopupController>(chosen, socialHost_));
  descriptionPopover_->showRelativeTo(sender);
}

void MainWindowController::showSettingsWithSelectedTab(SettingsTab tab) {
  Q_EMIT settingsRequested(tab);
}

// Fits the text to the label's present width, so the result holds only until the label resizes.
// Without a chosen station it is empty.
StyledText MainWindowController::stationDescriptionWithStatus(const QString& status,
                                                              const QColor& color, int cut) const {
  const StationRef chosen = session_.station();
  if (!chosen) return {};
  const StyledTextLabel* field = window_->txtStationDescription;
  return statusline::fitted(statusline::Variant::Window, *chosen, status, color, cut,
                            field ? std::optional<qreal>(field->width()) : std::nullopt,
                            field ? field->font() : QFont(), statusline::Fonts::system());
}

void MainWindowController::showStatus(const QString& status, const QColor& color) {
  // Kept before drawing so that refitStatus can build the same line again for another width.
  shownStatus_ = ShownStatus{status, color};
  window_->txtStationDescription->setStyledText(stationDescriptionWithStatus(status, color));
}

void MainWindowController::showDescriptionText(const QString& text) {
  // A plain line has no status to fit again. Were the old one kept, the next refitStatus would
  // write it over this text.
  shownStatus_.reset();
  window_->txtStationDescription->setPlainLine(text);
}

void MainWindowController::refitStatus() {
  if (shownStatus_ && session_.station())
    window_->txtStationDescription->setStyledText(
        stationDescriptionWithStatus(shownStatus_->status, shownStatus_->color));
}

void MainWindowController::showNowPlaying() {
  const QString title = nowPlaying();
  window_->txtNowPlaying->setText(title);
  // The title is the station's own text, and a Qt tool tip may take text for markup, so it passes
  // through forToolTip first.
  window_->txtNowPlaying->setToolTip(plaintext::forToolTip(title));
}

// Draws the panel for the session's new station, then brings the table's selection into line
// unless this window made the choice. setOptionsIcons comes before loadCover because it shows or
// hides the website button, which loadCover reads to decide whether the cover can be clicked.
void MainWindowController::chosenStationChanged(bool willPlay) {
  const StationRef chosen = session_.station();
  if (!chosen) return;
  window_->txtStationName->setText(chosen->mainText);
  if (willPlay)
    showDescriptionText(tr("Getting Data..."));
  else
    showStatus(QString(), statusline::connectingColor());
  window_->txtStationDescription->setBaseColor(Qt::black);
  setOptionsIcons();
  loadCover();
  if (choosing_) return;
  // Chosen elsewhere (next or previous, the desktop's media controls): the
  // table shows it as if clicked, or shows none when it is not listed.
  qsizetype row = -1;
  // The search ends at the first equal station: with matches in rows 3 and 7, row becomes 3 and
  // the loop stops. It stays -1 when the station is not listed.
  for (qsizetype i = 0; i < stations_.size() && row < 0; ++i)
    if (chosen->isEqual(stations_.at(i).get())) row = i;
  MainTableView* table = window_->stationsTable;
  // Set only around the selection made here, which follows a choice the session has already made
  // and must not start playback as a click would.
  preventAutoPlay_ = true;
  if (row >= 0) {
    table->selectRow(int(row));
  } else {
    // The selection model stays quiet while it is cleared, so losing the marked row is not
    // reported as a choice by the listener.
    const QSignalBlocker quiet(table->selectionModel());
    table->clearSelection();
  }
  preventAutoPlay_ = false;
}

// Needs a chosen station, as it reads its thumbnail without checking for null.
// chosenStationChanged and the edit dialog's saved handler check before they call it.
void MainWindowController::loadCover() {
  ClickableImageView* view = window_->imgStationImage;
  const qreal dpr = view->devicePixelRatioF();
  const QSize side(MainWindow::kCoverSide, MainWindow::kCoverSide);
  // Each call takes a new number, and an answer counts only while its number is the latest. If one
  // station's request is 5 and the next one's is 6, the late answer to 5 is dropped, so it cannot
  // replace the newer cover and emits no coverShown.
  const uint64_t serial = ++coverSerial_;
  cover_ = QImage();
  // The default stands in while the image loads, and stays when there is none.
  view->setPixmap(images::pixmap(QStringLiteral("cover_default"), side, dpr));
  view->setClickable(!window_->btnWebsite->isHidden());
  const StationRef chosen = session_.station();
  if (chosen->thumbNail.isEmpty()) {
    Q_EMIT coverShown(true);
    return;
  }
  QPointer<MainWindowController> self(this);
  covers_->load(chosen->thumbNail, [self, serial, side, dpr](const QPixmap& cover) {
    if (!self || serial != self->coverSerial_) return;  // another station since
    if (!cover.isNull()) {
      self->cover_ = cover.toImage();
      // Scaled in device pixels, then marked with the ratio so it keeps its logical size. At a
      // ratio of 2 and a side of n, a cover of 400 by 200 becomes 2n by n pixels and covers n by
      // n/2 on screen. cover_ keeps the unscaled image.
      QPixmap scaled = cover.scaled(side * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      scaled.setDevicePixelRatio(dpr);
      self->window_->imgStationImage->setPixmap(scaled);
    }
    Q_EMIT self->coverShown(cover.isNull());
  });
}

// Sets every button from the present state, so it can be called after any change and in any order
// with other changes. It uses startAction_ and stopAction_ unchecked, so both must have been made
// by then.
void MainWindowController::setOptionsIcons() {
  MainWindow& w = *window_;
  const bool playing = isPlaying();
  if (const StationRef chosen = session_.station()) {
    const StationObject& s = *chosen;
    // Every station can be kept: a directory's as a favourite, an address
    // as a station of the listener's own.
    w.btnFavorites->setVisible(true);
    w.btnPlay->setEnabled(true);
    // The button shows when there is anything to open: a website, a full description or a social
    // account. One of the three is enough.
    w.btnWebsite->setVisible(!s.websiteUrl.isEmpty() || !s.fullDescription.isEmpty() ||
                             !s.twitter.isEmpty());
    w.btnFavorites->setEnabled(true);
    if (playing) {
      w.btnPlay->setToolTip(tr("Pause Playing"));
      w.btnPlay->setImages(QStringLiteral("pause"), QStringLiteral("pause_pressed"));
    } else {
      w.btnPlay->setImages(QStringLiteral("play"), QStringLiteral("play_pressed"));
      w.btnPlay->setToolTip(tr("Play"));
    }
    // Own stations are tested first, as in favoriteButtonPressed, so the tool tip names what a
    // click will do.
    if (isOwn(s)) {
      w.btnFavorites->setImages(QStringLiteral("heart_on"), QStringLiteral("heart_on_pressed"));
      w.btnFavorites->setToolTip(tr("Remove from Your Stations"));
    } else if (s.stationId.isEmpty()) {
      w.btnFavorites->setImages(QStringLiteral("heart_off"), QStringLiteral("heart_off_pressed"));
      w.btnFavorites->setToolTip(tr("Keep as Your Station"));
    } else if (isFavorite(s)) {
      w.btnFavorites->setImages(QStringLiteral("heart_on"), QStringLiteral("heart_on_pressed"));
      w.btnFavorites->setToolTip(tr("Remove Favorite"));
    } else {
      w.btnFavorites->setImages(QStringLiteral("heart_off"), QStringLiteral("heart_off_pressed"));
      w.btnFavorites->setToolTip(tr("Mark station as Favorite"));
    }
  } else {
    w.btnPlay->setEnabled(false);
    w.btnFavorites->setVisible(false);
    w.btnWebsite->setVisible(false);
    w.btnPlay->setToolTip(tr("Play"));
    w.btnFavorites->setToolTip(tr("Add Favorite"));
    w.btnPlay->setImages(QStringLiteral("play"), QStringLiteral("play_pressed"));
    w.btnFavorites->setImages(QStringLiteral("heart_off"), QStringLiteral("heart_off_pressed"));
  }
  w.btnWebsite->setToolTip(tr("Open the station's website"));
  // Recording needs audio that plays; a recording shows until it ends.
  const bool recording = session_.isRecording();
  // A running recording keeps the button enabled even when a new one could not start, so it can
  // still be stopped.
  w.btnRecord->setEnabled(recording || session_.canRecord());
  if (recording) {
    w.btnRecord->setImages(QStringLiteral("recording"), QStringLiteral("recording_pressed"));
    const QString file = session_.recordingFile();
    w.btnRecord->setToolTip(file.isEmpty()
                                ? tr("Stop Recording")
                                : tr("Stop Recording (recording into “%1”)")
                                      .arg(plaintext::forToolTip(QDir::toNativeSeparators(file))));
  } else {
    w.btnRecord->setImages(QStringLiteral("record"), QStringLiteral("record_pressed"));
    w.btnRecord->setToolTip(tr("Record"));
  }
  w.btnRecord->setAccessibleName(recording ? tr("Stop Recording") : tr("Record"));
  // Screen readers say what the button does now.
  w.btnPlay->setAccessibleName(w.btnPlay->toolTip());
  // The names are copied from the tool tips, so this has to follow the branches that set them.
  w.btnFavorites->setAccessibleName(w.btnFavorites->toolTip());
  // isHidden tells whether the button itself was hidden. isVisible would also be false while the
  // whole window is not shown.
  w.imgStationImage->setClickable(!w.btnWebsite->isHidden());
  startAction_->setEnabled(!playing);
  stopAction_->setEnabled(playing);
}

// The loading label covers the table only while there are no rows, so a list already shown stays
// in view. It takes the viewport's size as it is now.
void MainWindowController::setInitializingState() {
  window_->txtStationName->setText(tr("Initializing..."));
  showDescriptionText(tr("Please wait"));
  if (stations_.isEmpty()) {
    window_->lblEmptyList->setText(tr("Loading stations…"));
    window_->lblEmptyList->resize(window_->stationsTable->viewport()->size());
    window_->lblEmptyList->show();
  }
  setOptionsIcons();
}

// The buttons are drawn on every state, since play, pause and record depend on it. A failed state
// also puts the engine's own error in the bottom bar, if there is one; an ordinary connection
// failure leaves the bar alone.
void MainWindowController::showState(Session::State state) {
  showPlaybackStatus(state);
  setOptionsIcons();
  // Standard error goes nowhere: a player engine that cannot load says so here.
  if (state == Session::State::Failed)
    if (const QString why = Player::engineError(); !why.isEmpty())
      showNotice(tr("Velmora cannot play any station: %1").arg(why));
}

void MainWindowController::showPlaybackStatus(Session::State state) {
  std::pair<QString, QColor> shown;
  switch (state) {
    case Session::State::Connecting:
      shown = {tr("connecting"), statusline::connectingColor()};
      break;
    case Session::State::Buffering:
      shown = {tr("buffering"), statusline::bufferingColor()};
      break;
    case Session::State::Reconnecting:
      // A station that dropped and comes back by itself says so.
      shown = {tr("reconnecting"), statusline::bufferingColor()};
      break;
    case Session::State::Playing:
      // Recording is not a state of its own but a condition of playing, so it is seen only here
      // and takes the place of the playing text.
      if (session_.isRecording())
        shown = {tr("recording"), statusline::recordingColor()};
      else
        shown = {tr("playing now"), statusline::playingColor()};
      break;
    case Session::State::Idle:
    case Session::State::Stopped:
      shown = {QString(), statusline::connectingColor()};
      break;
    case Session::State::Failed:
      shown = {tr("error connecting"), statusline::errorColor()};
      break;
  }
  // The sleep timer's remaining time is joined to the status in every state, idle and stopped
  // included. An empty string stands for no timer.
  const SleepTimer& sleep = session_.sleepTimer();
  showStatus(
      statusline::withSleepTimer(
          shown.first,
          sleep.isActive() ? SleepTimer::formatRemaining(sleep.remainingSeconds()) : QString()),
      shown.second);
}

}  // namespace velmora
