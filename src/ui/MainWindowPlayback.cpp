// The main window's station panel: playback, favourite, volume and website
// controls, the station shown with its cover and status line, and the
// playback events of the stream controller.
#include <QAction>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "directory/DataStore.h"
#include "directory/Stream.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/Player.h"
#include "services/GoogleAnalyticsManager.h"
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
namespace {

constexpr double kDefaultVolume = 70;
constexpr double kLowestVolume = 3;  // a slider below this counts as muted

}  // namespace

void MainWindowController::setStreamController(StreamController* controller) {
  if (streamController_) disconnect(streamController_, nullptr, this, nullptr);
  streamController_ = controller;
  if (streamController_)
    connect(streamController_, &StreamController::titleChanged, this,
            &MainWindowController::showNowPlaying);
  if (streamController_ && windowLoaded_)
    streamController_->setVolume(float(window_->volumeSlider->value() / 100.0));
}

void MainWindowController::setSettingsAvailable(bool available) {
  window_->btnSettings->setVisible(available);
  window_->btnPoweredBy->setVisible(available);
}

void MainWindowController::windowDidLoad() {
  const QString key = QLatin1String(prefkeys::kRadioVolume);
  double volume = preferences_.contains(key) ? preferences_.doubleForKey(key) : kDefaultVolume;
  if (volume < kLowestVolume) volume = kDefaultVolume;
  const QSignalBlocker quiet(window_->volumeSlider);
  window_->volumeSlider->setValue(int(volume));
  volumeSliderChanged();
  saveVolume();  // a muted or missing volume is stored as the one now set
}

bool MainWindowController::isPlaying() const {
  return streamController_ && (streamController_->isPlaying() || streamController_->isParsing());
}

void MainWindowController::playPauseClicked() {
  if (isPlaying()) {
    streamController_->stop();
    return;
  }
  if (!chosenStation_ || !streamController_) return;
  if (window_->volumeSlider->value() < kLowestVolume) {
    const QSignalBlocker quiet(window_->volumeSlider);
    window_->volumeSlider->setValue(int(kDefaultVolume));
    volumeSliderChanged();
  }
  playChosenStation();
}

void MainWindowController::startPlayingClicked() {
  if (!isPlaying() && chosenStation_ && streamController_) playChosenStation();
}

void MainWindowController::playChosenStation() {
  chosenStationPlayed_ = false;
  streamController_->startPlayingStation(chosenStation_);
}

void MainWindowController::stopPlayingClicked() {
  if (isPlaying()) streamController_->stop();
}

void MainWindowController::volumeSliderChanged() {
  const int value = window_->volumeSlider->value();
  if (streamController_) streamController_->setVolume(float(value / 100.0));
  // A drag (or the desktop's volume control) passes through dozens of
  // values, and each write rewrites the preferences file on this thread:
  // the volume is kept once it rests, or when the slider is let go.
  volumeSave_.start();
}

void MainWindowController::saveVolume() {
  volumeSave_.stop();
  const QString key = QLatin1String(prefkeys::kRadioVolume);
  const double value = window_->volumeSlider->value();
  if (!preferences_.contains(key) || preferences_.doubleForKey(key) != value)
    preferences_.setValue(key, value);
}

double MainWindowController::volumeFraction() const {
  return window_->volumeSlider->value() / 100.0;
}

void MainWindowController::setVolumeFraction(double volume) {
  window_->volumeSlider->setValue(int(std::lround(std::clamp(volume, 0.0, 1.0) * 100)));
}

void MainWindowController::playAdjacentStation(int step) {
  if (stations_.isEmpty()) return;
  const qsizetype n = stations_.size();
  qsizetype at = -1;
  for (qsizetype i = 0; chosenStation_ && i < n; ++i)
    if (stations_[i]->isEqual(chosenStation_.get())) at = i;
  const qsizetype next = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
  rowActivated(int(next));
}

void MainWindowController::playAddress(const QUrl& url) {
  auto station = std::make_shared<StationObject>();
  // No directory entry: its name is where it comes from until it says more.
  station->mainText = url.host() + url.path();
  auto stream = std::make_shared<Stream>();
  stream->url = url.toString(QUrl::FullyEncoded);
  station->streams = QList<StreamRef>{stream};
  {
    const QSignalBlocker quiet(window_->stationsTable->selectionModel());
    window_->stationsTable->clearSelection();
  }
  chosenStation_ = station;
  populateStationInfo(true);
}

void MainWindowController::favoriteButtonPressed() {
  if (!chosenStation_) return;
  if (isFavorite(*chosenStation_))
    store_.removeFavorite(chosenStation_);
  else
    store_.addFavorite(chosenStation_);
  showFavoritesChanged();
}

void MainWindowController::showFavoritesChanged() {
  setOptionsIcons();
  if (!currentSearch().isEmpty()) {
    // The results stay; only their hearts change.
    model_->beginReload();
    model_->endReload();
    markChosenStation();
  } else {
    populateStations(store_.stationsForDisplay(), false);
  }
}

void MainWindowController::favoriteRefused(const StationRef& station, bool wasAdd,
                                           const DirectoryError& why) {
  // The store has undone it already: the heart shows what the directory holds.
  showFavoritesChanged();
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
  if (!chosenStation_) return;
  if (!descriptionPopover_) descriptionPopover_ = new DescriptionPopover(window_.get());
  descriptionPopover_->setContentController(
      std::make_unique<DescriptionPopupController>(chosenStation_, socialHost_));
  descriptionPopover_->showRelativeTo(sender);
}

void MainWindowController::showSettingsWithSelectedTab(SettingsTab tab) {
  Q_EMIT settingsRequested(tab);
}

StyledText MainWindowController::stationDescriptionWithStatus(const QString& status,
                                                              const QColor& color, int cut) const {
  if (!chosenStation_) return {};
  const StyledTextLabel* field = window_->txtStationDescription;
  return statusline::fitted(statusline::Variant::Window, *chosenStation_, status, color, cut,
                            field ? std::optional<qreal>(field->width()) : std::nullopt,
                            field ? field->font() : QFont(), statusline::Fonts::system());
}

void MainWindowController::showStatus(const QString& status, const QColor& color) {
  shownStatus_ = ShownStatus{status, color};
  window_->txtStationDescription->setStyledText(stationDescriptionWithStatus(status, color));
}

void MainWindowController::showDescriptionText(const QString& text) {
  shownStatus_.reset();
  window_->txtStationDescription->setPlainLine(text);
}

void MainWindowController::refitStatus() {
  if (shownStatus_ && chosenStation_)
    window_->txtStationDescription->setStyledText(
        stationDescriptionWithStatus(shownStatus_->status, shownStatus_->color));
}

QString MainWindowController::nowPlaying() const {
  // The title belongs to the station that plays, which the panel may not show.
  if (!streamController_ || !chosenStation_) return {};
  const StationRef playing = streamController_->currentStation();
  return playing && playing->isEqual(chosenStation_.get()) ? streamController_->title() : QString();
}

void MainWindowController::showNowPlaying() {
  const QString title = nowPlaying();
  window_->txtNowPlaying->setText(title);
  window_->txtNowPlaying->setToolTip(plaintext::forToolTip(title));
  if (panelController_) panelController_->setNowPlaying(title);
}

void MainWindowController::populateStationInfo(bool play) {
  if (!chosenStation_) return;
  window_->txtStationName->setText(chosenStation_->mainText);
  showNowPlaying();
  if (play)
    showDescriptionText(tr("Getting Data..."));
  else
    showStatus(QString(), statusline::connectingColor());
  window_->txtStationDescription->setBaseColor(Qt::black);
  setOptionsIcons();
  loadCover();
  if (play && streamController_) playChosenStation();
}

void MainWindowController::loadCover() {
  ClickableImageView* view = window_->imgStationImage;
  const qreal dpr = view->devicePixelRatioF();
  const QSize side(MainWindow::kCoverSide, MainWindow::kCoverSide);
  const uint64_t serial = ++coverSerial_;
  cover_ = QImage();
  // The default stands in while the image loads, and stays when there is none.
  view->setPixmap(images::pixmap(QStringLiteral("cover_default"), side, dpr));
  view->setClickable(!window_->btnWebsite->isHidden());
  if (chosenStation_->thumbNail.isEmpty()) {
    Q_EMIT coverShown(true);
    return;
  }
  QPointer<MainWindowController> self(this);
  covers_->load(chosenStation_->thumbNail, [self, serial, side, dpr](const QPixmap& cover) {
    if (!self || serial != self->coverSerial_) return;  // another station since
    if (!cover.isNull()) {
      self->cover_ = cover.toImage();
      QPixmap scaled = cover.scaled(side * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      scaled.setDevicePixelRatio(dpr);
      self->window_->imgStationImage->setPixmap(scaled);
    }
    Q_EMIT self->coverShown(cover.isNull());
  });
}

void MainWindowController::setOptionsIconsWithBufferingMode(bool buffering) {
  MainWindow& w = *window_;
  const bool playing = isPlaying();
  if (chosenStation_) {
    const StationObject& s = *chosenStation_;
    // An address of the listener's own is no directory station to keep.
    w.btnFavorites->setVisible(!s.stationId.isEmpty());
    w.btnPlay->setEnabled(true);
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
    if (isFavorite(s)) {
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
  // Screen readers say what the button does now.
  w.btnPlay->setAccessibleName(w.btnPlay->toolTip());
  w.btnFavorites->setAccessibleName(w.btnFavorites->toolTip());
  w.imgStationImage->setClickable(!w.btnWebsite->isHidden());
  startAction_->setEnabled(!playing);
  stopAction_->setEnabled(playing);
  updateTopPanelwithBufferingMode(buffering);
}

void MainWindowController::updateTopPanelwithBufferingMode(bool buffering) {
  if (!panelController_) return;
  panelController_->setStationInfo(
      chosenStation_, streamController_ ? streamController_->streamerState() : 6, buffering);
}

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

void MainWindowController::streamWillStartConnecting() {
  onMainThread([this] {
    showStatus(tr("connecting"), statusline::connectingColor());
    setOptionsIconsWithBufferingMode(true);
  });
}

void MainWindowController::streamWillStartBuffering() {
  onMainThread([this] {
    // A station that dropped and comes back by itself says so.
    const bool back = streamController_ && streamController_->isReconnecting();
    showStatus(back ? tr("reconnecting") : tr("buffering"), statusline::bufferingColor());
    setOptionsIconsWithBufferingMode(true);
  });
}

void MainWindowController::streamDidStart() {
  onMainThread([this] {
    showStatus(tr("playing now"), statusline::playingColor());
    setOptionsIconsWithBufferingMode(false);
    chosenStationPlayed_ = true;
    if (!chosenStation_) return;
    if (const StreamRef played = streamController_ ? streamController_->chosenStream() : nullptr)
      store_.reportStream(*played, true);
    GoogleAnalyticsManager::sharedInstance().reportEventWithCategory(
        QStringLiteral("stations"), QStringLiteral("play"), chosenStation_->mainText);
  });
}

void MainWindowController::streamDidStop() {
  onMainThread([this] {
    showStatus(QString(), statusline::connectingColor());
    setOptionsIconsWithBufferingMode(false);
  });
}

void MainWindowController::streamDidFail() {
  onMainThread([this] {
    showStatus(tr("error connecting"), statusline::errorColor());
    setOptionsIconsWithBufferingMode(false);
    // Standard error goes nowhere: a player engine that cannot load says so here.
    if (const QString why = Player::engineError(); !why.isEmpty())
      showNotice(tr("Velmora cannot play any station: %1").arg(why));
    Q_EMIT stationFailed(chosenStationPlayed_);
    if (!chosenStation_) return;
    if (const StreamRef tried = streamController_ ? streamController_->chosenStream() : nullptr)
      store_.reportStream(*tried, false);
    GoogleAnalyticsManager::sharedInstance().reportEventWithCategory(
        QStringLiteral("stations"), QStringLiteral("error_connecting"), chosenStation_->mainText);
  });
}

}  // namespace velmora
