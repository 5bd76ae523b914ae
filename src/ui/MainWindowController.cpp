// The main window's lists: what reaches the table, the search as the user
// types, the three-click sort, selection, and the periodic re-login.
#include "ui/MainWindowController.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>

#include <algorithm>

#include "directory/DataStore.h"
#include "platform/Preferences.h"
#include "ui/Controls.h"
#include "ui/CoverLoader.h"
#include "ui/Images.h"
#include "ui/MainWindow.h"
#include "ui/PlainText.h"
#include "ui/StationTableModel.h"
#include "ui/StyledTextLabel.h"
#include "ui/TableViews.h"

namespace velmora {
namespace {

// Typing pauses this long before a search goes out (0.42 s).
constexpr int kSearchPauseMs = 420;
const char kGeometryKey[] = "mainWindow/geometry";
const char kHeaderKey[] = "mainWindow/header";

// Texts in a natural order: case aside, and runs of digits by their value,
// so frequencies sort 88.1, 99.9, 101.5. Empty texts come first.
int naturalCompare(const QString& a, const QString& b) {
  // i and j each stand at the start of a run: digits against digits are compared as numbers,
  // everything else as case-folded text. 88.1 against 101.5 is settled at once, because the run 88
  // has two digits and 101 has three.
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a.at(i).isDigit() && b.at(j).isDigit()) {
      qsizetype ei = i, ej = j;
      while (ei < a.size() && a.at(ei).isDigit()) ++ei;
      while (ej < b.size() && b.at(ej).isDigit()) ++ej;
      // Without leading zeros, the longer run is the larger number.
      QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
      while (x.size() > 1 && x.front() == u'0') x = x.mid(1);
      while (y.size() > 1 && y.front() == u'0') y = y.mid(1);
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int c = x.compare(y)) return c;
      i = ei;
      j = ej;
      continue;
    }
    // Where one side stands at a digit and the other does not, the digit's side yields an empty
    // text run and sorts first: "5 FM" comes before "Radio". At least one index moves on each
    // pass, so the loop ends.
    qsizetype ei = i, ej = j;
    while (ei < a.size() && !a.at(ei).isDigit()) ++ei;
    while (ej < b.size() && !b.at(ej).isDigit()) ++ej;
    const QString x = a.mid(i, ei - i).toCaseFolded(), y = b.mid(j, ej - j).toCaseFolded();
    if (const int c = QString::localeAwareCompare(x, y)) return c;
    i = ei;
    j = ej;
  }
  // The runs compared so far were equal, so the text with something left over is the larger: for
  // "Jazz" against "Jazz24" this is 0 - 1 = -1. A result of 0 means both ended together.
  return (a.size() - i > 0) - (b.size() - j > 0);
}

// Gives the text a column sorts by. A column without a sort key yields an empty text for every
// station, which would leave them all tied; headerClicked() turns such columns away earlier.
QString sortText(const StationObject& s, int column) {
  switch (StationTableModel::sortKeyForColumn(column)) {
    case StationTableModel::SortKey::MainText:
      return s.mainText;
    case StationTableModel::SortKey::Frequency:
      return s.frequency;
    case StationTableModel::SortKey::StationGenre:
      return s.stationGenre;
    case StationTableModel::SortKey::LocationDescription:
      return s.locationDescription;
    case StationTableModel::SortKey::None:
      break;
  }
  return {};
}

}  // namespace

MainWindowController::MainWindowController(Session& session, DataStore& store,
                                           Preferences& preferences, QObject* parent)
    : QObject(parent),
      session_(session),
      store_(store),
      preferences_(preferences),
      window_(std::make_unique<MainWindow>()),
      covers_(std::make_unique<CoverLoader>()) {
  model_ = new StationTableModel(
      stations_, [this](const StationObject& s) { return isFavorite(s); }, this);
  // setModel() has to come before the header setup and connectViews(): it brings the sections that
  // are resized below and the selection model whose signal is connected there.
  window_->stationsTable->setModel(model_);
  own_ = std::make_unique<OwnStations>(OwnStations::defaultPath());
  model_->setOwnMark([this](const StationObject& s) { return isOwn(s); });
  transfer_ = std::make_unique<StationListTransfer>(store_, *own_);
  // Station lists dropped on the window are imported.
  window_->setAcceptDrops(true);
  connect(own_.get(), &OwnStations::problemFound, this, &MainWindowController::showNotice);
  if (const QString problem = own_->problem(); !problem.isEmpty()) {
    // Said once, where it is seen, and not cleared by the next list.
    QTimer::singleShot(0, this, [this, problem] {
      // Runs from the event loop, after the constructor has returned. With this as its context, Qt
      // drops the call if the controller is destroyed first.
      QMessageBox* alert = newAlert();
      alert->setIcon(QMessageBox::Warning);
      alert->setText(problem);
      alert->addButton(tr("Ok"), QMessageBox::AcceptRole);
      plaintext::keepPlain(alert);
      alert->open();
    });
  }
  QHeaderView* header = window_->stationsTable->horizontalHeader();
  header->setSortIndicatorShown(true);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Section -1 stands for no column, so no arrow shows until a header is clicked.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  header->setStretchLastSection(false);
  // The call without a column applies to all sections, so it has to precede the two exceptions
  // below. Location takes up the spare width.
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSectionResizeMode(StationTableModel::Location, QHeaderView::Stretch);
  header->setSectionResizeMode(StationTableModel::Favorite, QHeaderView::Fixed);
  header->resizeSection(StationTableModel::Name, 220);
  header->resizeSection(StationTableModel::Frequency, 90);
  header->resizeSection(StationTableModel::Genre, 130);
  header->resizeSection(StationTableModel::Favorite, 34);
  searchTimer_.setSingleShot(true);
  searchTimer_.setInterval(kSearchPauseMs);
  connect(&searchTimer_, &QTimer::timeout, this, &MainWindowController::runSearchInternal);
  connectViews();
  connect(&session_, &Session::stationChanged, this,
          [this](const StationRef&, bool willPlay) { chosenStationChanged(willPlay); });
  connect(&session_, &Session::stateChanged, this, &MainWindowController::showState);
  connect(&session_, &Session::recordingChanged, this, [this] { showState(session_.state()); });
  connect(&session_, &Session::recordingFileChanged, this, [this] { setOptionsIcons(); });
  connect(&session_, &Session::sleepTimerChanged, this, [this] {
    if (shownStatus_) showPlaybackStatus(session_.state());
  });
  connect(&session_, &Session::recordingFailed, this, &MainWindowController::showNotice);
  connect(&session_, &Session::titleChanged, this, &MainWindowController::showNowPlaying);
  connect(&session_, &Session::volumeChanged, this, &MainWindowController::showVolume);
  awakeFromNib();
  // The handler captures this, and the store belongs to someone else and may live longer, so the
  // destructor replaces the handler with an empty one.
  store_.setFavoriteRefusedHandler(
      [this](const StationRef& station, bool wasAdd, const DirectoryError& why) {
        favoriteRefused(station, wasAdd, why);
      });
}

// Cuts the ways back into this object before its parts go: the store's handler, the session's
// signals and the event filters. QObject would drop the connections by itself only in its own
// destructor, after these members are gone.
MainWindowController::~MainWindowController() {
  store_.setFavoriteRefusedHandler({});
  session_.disconnect(this);
  // The window's own destruction would send us its events half torn down.
  window_->removeEventFilter(this);
  window_->txtStationDescription->removeEventFilter(this);
  window_->stationsTable->viewport()->removeEventFilter(this);
  // A window that was never loaded still has its default layout; saving that would overwrite the
  // user's stored one.
  if (windowLoaded_) saveWindowState();
  window_.reset();  // its table reads `stations_`, which goes next
}

void MainWindowController::awakeFromNib() {
  MainWindow& w = *window_;
  w.bottomGradientView->setStartingColor(QColor::fromRgbF(0.85f, 0.85f, 0.85f));
  w.bottomGradientView->setEndingColor(QColor::fromRgbF(0.6f, 0.6f, 0.6f));
  w.bottomGradientView->setAngle(270);
  // textEdited fires for the user's typing but not for setText(), so filling the field from code
  // starts no search.
  connect(w.searchField, &QLineEdit::textEdited, this, &MainWindowController::runSearch);
  // firstPopulate_ and firstResize_ are armed here, and each is used up once, by
  // populateStations() and windowDidResize().
  firstPopulate_ = true;
  w.txtStationName->setText(tr("Select a station"));
  showDescriptionText(tr("To begin, click on any station on the list below"));
  w.volumeSlider->setTracking(true);
  w.imgStationImage->setPixmap(images::pixmap(QStringLiteral("cover_default"),
                                              QSize(MainWindow::kCoverSide, MainWindow::kCoverSide),
                                              w.devicePixelRatioF()));
  preventAutoPlay_ = false;
  firstResize_ = true;
  // The "Powered by" link reads in dark grey, whatever the palette.
  QPalette p = w.btnPoweredBy->palette();
  p.setColor(QPalette::ButtonText, QColor::fromRgbF(1.0f / 3, 1.0f / 3, 1.0f / 3));
  w.btnPoweredBy->setPalette(p);
  setSettingsAvailable(false);
  setOptionsIcons();
}

void MainWindowController::connectViews() {
  MainWindow& w = *window_;
  w.installEventFilter(this);
  w.txtStationDescription->installEventFilter(this);
  w.stationsTable->viewport()->installEventFilter(this);
  connect(w.stationsTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &MainWindowController::tableViewSelectionDidChange);
  connect(w.stationsTable->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &MainWindowController::headerClicked);
  connect(w.stationsTable, &MainTableView::rowActivated, this, &MainWindowController::rowActivated);
  // A click on the row that is already selected changes no selection; when
  // its station is not playing (restored at start, stopped, failed), the
  // click plays it rather than doing nothing.
  connect(w.stationsTable, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    const StationRef chosen = session_.station();
    if (!isPlaying() && !preventAutoPlay_ && chosen &&
        chosen->isEqual(model_->stationAt(index.row()).get()))
      rowActivated(index.row());
  });
  connect(w.searchField, &SearchField::downPressed, this,
          &MainWindowController::focusTableFromSearch);
  connect(w.btnPlay, &QAbstractButton::clicked, this, &MainWindowController::playPauseClicked);
  connect(w.btnRecord, &QAbstractButton::clicked, &session_, &Session::toggleRecording);
  connect(w.btnFavorites, &QAbstractButton::clicked, this,
          &MainWindowController::favoriteButtonPressed);
  connect(w.btnWebsite, &QAbstractButton::clicked, this,
          [this] { btnWebsiteClicked(window_->btnWebsite); });
  connect(w.imgStationImage, &ClickableImageView::clicked, this, [this] {
    // isHidden() asks whether the button itself was hidden, where isVisible() would also be false
    // whenever the window is. The cover thus acts just when the button is on offer.
    if (!window_->btnWebsite->isHidden()) btnWebsiteClicked(window_->btnWebsite);
  });
  connect(w.volumeSlider, &QSlider::valueChanged, this, &MainWindowController::volumeSliderChanged);
  connect(w.volumeSlider, &QSlider::sliderReleased, this, &MainWindowController::saveVolume);
  connect(w.btnSettings, &QAbstractButton::clicked, this, &MainWindowController::settingsPressed);
  connect(w.btnPoweredBy, &QAbstractButton::clicked, this,
          &MainWindowController::btnPoweredByPressed);

  auto* find = new QShortcut(QKeySequence::Find, &w);
  connect(find, &QShortcut::activated, this, [this] {
    window_->searchField->setFocus(Qt::ShortcutFocusReason);
    window_->searchField->selectAll();
  });
  startAction_ = new QAction(tr("Play"), &w);
  startAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  stopAction_ = new QAction(tr("Stop"), &w);
  stopAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
  // A shortcut needs its action to belong to a widget; adding both to the window makes them work
  // without a menu.
  w.addAction(startAction_);
  w.addAction(stopAction_);
  connect(startAction_, &QAction::triggered, this, &MainWindowController::startPlayingClicked);
  connect(stopAction_, &QAction::triggered, this, &MainWindowController::stopPlayingClicked);
  w.stationsTable->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(w.stationsTable, &QWidget::customContextMenuRequested, this,
          &MainWindowController::stationsTableMenu);
  connect(w.stationPanel, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(window_.get());
    QAction* copy = menu.addAction(tr("Copy Title"));
    copy->setEnabled(!nowPlaying().isEmpty());
    connect(copy, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(nowPlaying()); });
    menu.exec(window_->stationPanel->mapToGlobal(at));
  });
}

void MainWindowController::showWindow() {
  loadWindow();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

// Restores the saved layout and calls windowDidLoad(), once however often it is called.
// showWindow() calls it before show(), so the window appears at its saved place instead of jumping
// there.
void MainWindowController::loadWindow() {
  if (!windowLoaded_) {
    windowLoaded_ = true;
    const QByteArray geometry = preferences_.value(QLatin1String(kGeometryKey)).toByteArray();
    if (!geometry.isEmpty()) window_->restoreGeometry(geometry);
    const QByteArray header = preferences_.value(QLatin1String(kHeaderKey)).toByteArray();
    if (!header.isEmpty()) {
      QHeaderView* h = window_->stationsTable->horizontalHeader();
      // The saved header state includes the sort arrow, while sortDescriptors_ starts empty; the
      // next line brings the two back into agreement.
      h->restoreState(header);
      h->setSortIndicator(-1, Qt::AscendingOrder);  // a sort is never restored
    }
    windowDidLoad();
  }
}

void MainWindowController::saveWindowState() {
  preferences_.setValues(
      {{QLatin1String(kGeometryKey), window_->saveGeometry()},
       {QLatin1String(kHeaderKey), window_->stationsTable->horizontalHeader()->saveState()}});
}

// Watches three objects: the window, the status text and the table's viewport. Returning true for
// a station list drop ends the event here; the other events are only observed and go on to their
// object.
bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get()) {
    if (acceptStationListDrop(event)) return true;
    if (event->type() == QEvent::Resize) windowDidResize();
    if (event->type() == QEvent::Close || event->type() == QEvent::Hide) saveWindowState();
  } else if (watched == window_->txtStationDescription && event->type() == QEvent::Resize) {
    refitStatus();
  } else if (watched == window_->stationsTable->viewport() && event->type() == QEvent::Resize) {
    window_->lblEmptyList->resize(window_->stationsTable->viewport()->size());
  }
  return QObject::eventFilter(watched, event);
}

// The first Resize event does the first filling of the table, with the stations the store holds
// locally or, when there are none, with the initializing state. Later events return at once while
// firstResize_ is false.
void MainWindowController::windowDidResize() {
  if (!firstResize_) return;
  firstResize_ = false;
  if (!store_.localStations().isEmpty())
    populateStations(stationsForDisplay(), false);
  else
    setInitializingState();
}

// Puts a new list into the table, the session and originalStations_, the delivered order that a
// cleared sort returns to. Any sort is dropped with the old list. stations_ changes between
// beginReload() and endReload() because the model reads it, and the chosen station is marked after
// that, when the row numbers are valid again.
void MainWindowController::populateStations(const StationList& list, bool searchMode) {
  // Directory lists never replace search results.
  if (!searchMode && !currentSearch().isEmpty()) return;
  model_->beginReload();
  originalStations_ = list;
  stations_ = list;
  session_.setList(stations_);
  sortDescriptors_.clear();
  showSortIndicator();
  searchMode_ = searchMode;
  model_->endReload();
  notice_.clear();
  updateListStatus();
  markChosenStation();
  if (firstPopulate_) {
    firstPopulate_ = false;
    // At the first filling, the station last used is chosen without playing. The
    // markChosenStation() call above came before this choice, hence the second one.
    if (StationRef last = store_.lastStation()) {
      choose(last, false);
      markChosenStation();
    } else {
      window_->txtStationName->setText(tr("Select a station"));
      showDescriptionText(tr("To begin, click on any station on the list below"));
    }
    setOptionsIcons();
  }
  if (searchMode_) showDescriptionText(QString());
}

QString MainWindowController::currentSearch() const { return window_->searchField->text(); }

// Handles each edit of the field. An empty text brings back the station list at once, and a text
// with a cached answer is searched at once. Any other text waits until kSearchPauseMs pass without
// another edit, since each edit stops the timer first.
void MainWindowController::runSearch() {
  lastSearch_ = currentSearch();
  searchTimer_.stop();
  if (lastSearch_.isEmpty()) {
    populateStations(stationsForDisplay(), false);
    return;
  }
  if (store_.hasCachedKey(DataStore::searchCacheKey(lastSearch_))) {
    runSearchInternal();
  } else {
    window_->lblListStatus->setText(tr("Searching…"));
    searchTimer_.start();
  }
}

void MainWindowController::runSearchInternal() {
  const QString text = currentSearch();
  if (lastSearch_ != text) return;
  // The answer can come after the controller is gone. The pointer then reads null, so both
  // callbacks test it before touching anything else.
  QPointer<MainWindowController> self(this);
  store_.searchStationsWithText(
      text,
      [self, text](const StationList& found) {
        // An answer to an older text (the field changed or was cleared
        // while it travelled) must not take over the table. The listener's
        // own stations that match lead.
        if (!self || self->currentSearch() != text) return;
        StationList all = self->own_->search(text);
        for (const StationRef& s : found)
          if (!all.contains(s)) all << s;
        self->populateStations(all, true);
      },
      [self, text](const QString&) {
        // The table keeps what it shows, unless the listener's own stations
        // answer; the bar says why nothing more came.
        if (!self || self->currentSearch() != text) return;
        if (const StationList own = self->own_->search(text); !own.isEmpty())
          self->populateStations(own, true);
        // Comes last, because populateStations() empties notice_ and would wipe the message out.
        self->showNotice(tr("The station directory did not answer the search."));
      });
}

void MainWindowController::headerClicked(int column) {
  const QList<SortDescriptor> previous = sortDescriptors_;
  if (StationTableModel::sortKeyForColumn(column) == StationTableModel::SortKey::None) {
    showSortIndicator();  // the header may have flipped its own arrow
    return;
  }
  // As a header click changes a sort request: the clicked column first,
  // reversed when it was first already, the earlier keys after it.
  QList<SortDescriptor> next;
  if (!previous.isEmpty() && previous.first().column == column) {
    next = previous;
    next.first().ascending = !next.first().ascending;
  } else {
    // With Name ascending, a click on Genre gives Genre, then Name; a second click gives Genre
    // descending, then Name. Name goes on deciding among stations of equal genre.
    next << SortDescriptor{column, true};
    for (const SortDescriptor& d : previous)
      if (d.column != column) next << d;
  }
  sortDescriptors_ = next;
  sortDescriptorsDidChange(previous);
}

// Applies sortDescriptors_ to the table; previous holds the keys from before the click. One column
// goes ascending, descending, then ascending again, and that last step is recognised because the
// same column led the previous keys too.
void MainWindowController::sortDescriptorsDidChange(const QList<SortDescriptor>& previous) {
  // The third click on one header: back to the delivered order.
  if (!previous.isEmpty() && !sortDescriptors_.isEmpty() && sortDescriptors_.first().ascending &&
      sortDescriptors_.first().column == previous.first().column) {
    // The second call finds sortDescriptors_ empty, so it cannot come back here and takes the
    // branch that restores originalStations_.
    const QList<SortDescriptor> cleared = sortDescriptors_;
    sortDescriptors_.clear();
    sortDescriptorsDidChange(cleared);
    return;
  }
  model_->beginReload();
  if (!sortDescriptors_.isEmpty())
    sortStations();
  else
    stations_ = originalStations_;
  session_.setList(stations_);
  showSortIndicator();
  model_->endReload();
  // The highlight follows the chosen station to its new row: left on the old
  // row number it would mark another station than the one shown and played.
  markChosenStation();
}

void MainWindowController::sortStations() {
  const QList<SortDescriptor> order = sortDescriptors_;
  // A tie on one key passes to the next. Stations that tie on every key keep the order they had in
  // stations_, for descending keys too, because the sort is stable and the comparison returns
  // false both ways.
  std::stable_sort(stations_.begin(), stations_.end(),
                   [&](const StationRef& a, const StationRef& b) {
                     for (const SortDescriptor& d : order) {
                       const QString x = sortText(*a, d.column), y = sortText(*b, d.column);
                       const int c = naturalCompare(x, y);
                       if (c == 0) continue;
                       return d.ascending ? c < 0 : c > 0;
                     }
                     return false;
                   });
}

void MainWindowController::showSortIndicator() {
  QHeaderView* header = window_->stationsTable->horizontalHeader();
  if (sortDescriptors_.isEmpty())
    header->setSortIndicator(-1, Qt::AscendingOrder);
  else
    header->setSortIndicator(sortDescriptors_.first().column, sortDescriptors_.first().ascending
                                                                  ? Qt::AscendingOrder
                                                                  : Qt::DescendingOrder);
}

// Plays the station of a newly selected row, whether mouse or keyboard selected it. While
// markChosenStation() selects a row, preventAutoPlay_ is set and nothing is played, since that
// selection only shows what is already chosen.
void MainWindowController::tableViewSelectionDidChange() {
  if (preventAutoPlay_) return;
  const QModelIndexList rows = window_->stationsTable->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;  // the chosen station stays
  const StationRef station = model_->stationAt(rows.first().row());
  if (!station) return;
  choose(station, true);
}

// choosing_ is true just while the session call runs, so a slot the session calls directly can
// tell a choice made here from a change that began elsewhere.
void MainWindowController::choose(StationRef station, bool play) {
  choosing_ = true;
  if (play)
    session_.playStation(std::move(station));
  else
    session_.choose(std::move(station));
  choosing_ = false;
}

void MainWindowController::rowActivated(int row) {
  const StationRef station = model_->stationAt(row);
  if (!station) return;
  // Enter on the station that already plays leaves it playing.
  const StationRef chosen = session_.station();
  if (chosen && chosen->isEqual(station.get()) && isPlaying()) return;
  const bool selected = window_->stationsTable->selectionModel()->isRowSelected(row, QModelIndex());
  if (!selected) {
    window_->stationsTable->selectRow(row);  // plays it through the selection
    return;
  }
  // Selecting a row that is already selected would emit no selectionChanged, so playing is asked
  // for directly.
  choose(station, true);
}

void MainWindowController::focusTableFromSearch() {
  MainTableView* table = window_->stationsTable;
  table->setFocus(Qt::TabFocusReason);
  // Without a current row the arrow keys have no place to start from. NoUpdate makes the first row
  // current without selecting it, because a selection would start playing.
  if (!table->currentIndex().isValid() && model_->rowCount() > 0)
    table->selectionModel()->setCurrentIndex(model_->index(0, 0), QItemSelectionModel::NoUpdate);
}

// Selects the row of the session's station after the list or its order has changed. Stations are
// matched with isEqual(), and of several matches the first is taken.
void MainWindowController::markChosenStation() {
  const StationRef chosen = session_.station();
  if (!chosen) return;
  MainTableView* table = window_->stationsTable;
  qsizetype row = -1;
  for (qsizetype i = 0; i < stations_.size(); ++i) {
    if (chosen->isEqual(stations_.at(i).get())) {
      row = i;
      break;
    }
  }
  if (row < 0) {
    // An empty selection leaves the chosen station alone: tableViewSelectionDidChange() returns
    // when no row is selected.
    table->selectionModel()->clearSelection();
    return;
  }
  // setCurrentIndex() emits selectionChanged before it returns; without this flag, marking a row
  // would play its station.
  preventAutoPlay_ = true;
  // Selected and made the keyboard's row, without scrolling to it.
  const bool autoScroll = table->hasAutoScroll();
  // With auto scroll on, the view would move to the new current row and lose the user's place. The
  // former setting is put back below.
  table->setAutoScroll(false);
  table->selectionModel()->setCurrentIndex(
      model_->index(int(row), 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  table->setAutoScroll(autoScroll);
  preventAutoPlay_ = false;
}

// A notice has priority over the counts, and the search count over the plain one. The label over
// the table follows the number of rows alone, so it can show during a notice too.
void MainWindowController::updateListStatus() {
  MainWindow& w = *window_;
  const int n = int(stations_.size());
  if (!notice_.isEmpty()) {
    w.lblListStatus->setText(notice_);
  } else if (searchMode_) {
    w.lblListStatus->setText(tr("%Ln station(s) found", nullptr, n));
  } else {
    w.lblListStatus->setText(n == 0 ? QString() : tr("%Ln station(s)", nullptr, n));
  }
  if (n == 0) {
    w.lblEmptyList->setText(searchMode_ ? tr("No station matches “%1”.").arg(currentSearch())
                                        : tr("No stations to show yet."));
    w.lblEmptyList->show();
  } else {
    w.lblEmptyList->hide();
  }
}

// The notice stays until populateStations() clears it or another replaces it; sorting leaves it in
// place.
void MainWindowController::showNotice(const QString& text) {
  notice_ = text;
  updateListStatus();
}

bool MainWindowController::isFavorite(const StationObject& station) const {
  return store_.isFavorite(station);
}

}  // namespace velmora
