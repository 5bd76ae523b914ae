/*
 * Builds the history window and carries out what is asked of its selected row. The buttons, the
 * context menu, the copy shortcut and the list's activation all end in the same few slots, which
 * look up the entry through selectedRow() and the model and do nothing when there is none. Playing
 * goes through the session, and clearing goes to the history, whose signal comes back through the
 * model. updateControls() then brings the buttons, actions and empty-list label in line with the
 * rows and selection.
 */
#include "ui/HistoryWindow.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTreeView>
#include <QVBoxLayout>

#include "directory/DataStore.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/Session.h"
#include "player/TitleHistory.h"
#include "ui/HistoryModel.h"
#include "ui/PlainText.h"

namespace velmora {

// The history, session, store and preferences are kept as references and have to outlive the
// window.
HistoryWindow::HistoryWindow(TitleHistory& history, Session& session, DataStore& store,
                             Preferences& preferences, QWidget* parent)
    : QWidget(parent, Qt::Window),
      history_(history),
      session_(session),
      store_(store),
      preferences_(preferences) {
  setObjectName(QStringLiteral("HistoryWindow"));
  setWindowTitle(tr("Velmora History"));
  setAccessibleName(windowTitle());
  model_ = new HistoryModel(history_, this);

  // Made without a parent, like the buttons below; the root layout gives them to this window.
  view = new QTreeView;
  view->setModel(model_);
  view->setRootIsDecorated(false);
  view->setItemsExpandable(false);
  view->setUniformRowHeights(true);
  view->setAlternatingRowColors(true);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  view->setAccessibleName(tr("Titles heard"));
  QHeaderView* header = view->header();
  header->setStretchLastSection(false);
  // The title takes whatever width the other two columns leave, which is why stretching the last
  // section is turned off above.
  header->setSectionResizeMode(HistoryModel::Title, QHeaderView::Stretch);
  header->setSectionResizeMode(HistoryModel::Station, QHeaderView::Interactive);
  header->setSectionResizeMode(HistoryModel::Heard, QHeaderView::ResizeToContents);
  header->resizeSection(HistoryModel::Station, 190);

  // Over the empty list, so its frame and header stay where they will be.
  lblEmpty = new QLabel(tr("No titles yet. What the stations announce while you listen is "
                           "listed here, the newest first."),
                        view->viewport());
  lblEmpty->setTextFormat(Qt::PlainText);
  lblEmpty->setWordWrap(true);
  lblEmpty->setAlignment(Qt::AlignCenter);
  lblEmpty->setMargin(24);
  lblEmpty->setForegroundRole(QPalette::Text);
  // The label covers the viewport, so mouse events have to pass through it to the list.
  lblEmpty->setAttribute(Qt::WA_TransparentForMouseEvents);
  // No layout manages the label; eventFilter() gives it the viewport's size at each resize.
  view->viewport()->installEventFilter(this);

  const auto action = [this](const QString& text, void (HistoryWindow::*slot)()) {
    auto* a = new QAction(text, this);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QAction* playAction = action(tr("&Play Station"), &HistoryWindow::playSelected);
  copyAction_ = action(tr("&Copy Title"), &HistoryWindow::copySelected);
  copyAction_->setShortcut(QKeySequence::Copy);
  // A shortcut works only for an action that belongs to a widget, and the context menu that also
  // holds this one exists only while it is open.
  addAction(copyAction_);
  QAction* searchAction = action(tr("&Search the Web"), &HistoryWindow::searchSelected);

  // The button takes its text from the action, so the menu and the button keep the same words and
  // mnemonic.
  btnPlay = new QPushButton(playAction->text());
  btnCopy = new QPushButton(copyAction_->text());
  btnSearch = new QPushButton(searchAction->text());
  btnClear = new QPushButton(tr("C&lear History…"));
  connect(btnPlay, &QPushButton::clicked, this, &HistoryWindow::playSelected);
  connect(btnCopy, &QPushButton::clicked, this, &HistoryWindow::copySelected);
  connect(btnSearch, &QPushButton::clicked, this, &HistoryWindow::searchSelected);
  connect(btnClear, &QPushButton::clicked, this, &HistoryWindow::clearPressed);
  // Enter and Return belong to the list (they play its row), not to a
  // default button.
  for (QPushButton* b : {btnPlay, btnCopy, btnSearch, btnClear}) b->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnPlay);
  buttons->addWidget(btnCopy);
  buttons->addWidget(btnSearch);
  buttons->addStretch(1);
  buttons->addWidget(btnClear);
  auto* root = new QVBoxLayout(this);
  root->addWidget(view, 1);
  root->addLayout(buttons);
  setTabOrder(view, btnPlay);
  setTabOrder(btnPlay, btnCopy);
  setTabOrder(btnCopy, btnSearch);
  setTabOrder(btnSearch, btnClear);

  // Enter, or a double click (a single one where the desktop asks for it).
  connect(view, &QAbstractItemView::activated, this, &HistoryWindow::playSelected);
  connect(view, &QWidget::customContextMenuRequested, this,
          [this, playAction, searchAction](const QPoint& at) {
            // A click below the last row opens no menu. The position serves only for this test and
            // for placing the menu: the actions work on the selected row.
            if (!view->indexAt(at).isValid()) return;
            QMenu menu(this);
            menu.addAction(playAction);
            menu.addAction(copyAction_);
            menu.addAction(searchAction);
            menu.exec(view->viewport()->mapToGlobal(at));
          });
  // Connected after setModel(), which gives the view a new selection model; a connection made
  // earlier would follow the old one.
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &HistoryWindow::updateControls);
  // The first title to arrive ends the empty state without any change of selection, so insertions
  // have to refresh the controls too.
  connect(model_, &QAbstractItemModel::rowsInserted, this, &HistoryWindow::updateControls);
  // A reset drops the selection without a selectionChanged signal, so the row buttons would stay
  // enabled after a clearing.
  connect(model_, &QAbstractItemModel::modelReset, this, &HistoryWindow::updateControls);
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
  rowActions_ = {playAction, copyAction_, searchAction};

  resize(660, 420);
  // Sets the starting state, and runs last because it reads the label, the buttons and
  // rowActions_.
  updateControls();
}

// As a child the box would be deleted by QWidget in any case, but only after this class's own
// members are gone. The pointer is null when no box is open.
HistoryWindow::~HistoryWindow() { delete alert_; }

void HistoryWindow::showWindow() {
  // A selection the listener already made is kept; otherwise row 0, the newest, is chosen.
  if (selectedRow() < 0 && model_->rowCount() > 0)
    view->setCurrentIndex(model_->index(0, HistoryModel::Title));
  show();
  raise();
  activateWindow();
  // With the focus in the list, Enter plays the selected row at once.
  view->setFocus(Qt::ActiveWindowFocusReason);
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view->viewport() && event->type() == QEvent::Resize)
    lblEmpty->resize(view->viewport()->size());
  // The resize is only observed, and the event still reaches the viewport.
  return QWidget::eventFilter(watched, event);
}

int HistoryWindow::selectedRow() const {
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  // The -1 can go straight to entryAt(), which answers null for it.
  return rows.isEmpty() ? -1 : rows.constFirst().row();
}

void HistoryWindow::updateControls() {
  const bool empty = model_->rowCount() == 0;
  lblEmpty->setVisible(empty);
  const bool chosen = selectedRow() >= 0;
  for (QWidget* w : {static_cast<QWidget*>(btnPlay), static_cast<QWidget*>(btnCopy),
                     static_cast<QWidget*>(btnSearch)})
    w->setEnabled(chosen);
  // Disabling the copy action also silences its shortcut while no row is selected.
  for (QAction* a : rowActions_) a->setEnabled(chosen);
  btnClear->setEnabled(!empty);
}

QMessageBox* HistoryWindow::newAlert() {
  // At most one box exists at a time: a new one replaces the one still open.
  delete alert_;
  auto* box = new QMessageBox(this);
  // The box deletes itself once closed, and alert_, being a QPointer, then reads null again.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(windowTitle());
  alert_ = box;
  return box;
}

void HistoryWindow::playSelected() {
  const TitleHistory::Entry* entry = model_->entryAt(selectedRow());
  if (!entry) return;
  // The record on show when there is one, so the main window's list marks it.
  StationList known;
  if (const StationRef chosen = session_.station()) known << chosen;
  known << session_.list() << store_.stationsForDisplay();
  const StationRef station = TitleHistory::stationToPlay(*entry, known);
  if (!station) {
    QMessageBox* box = newAlert();
    box->setIcon(QMessageBox::Warning);
    box->setText(tr("This station cannot be played again."));
    box->setInformativeText(tr("Velmora kept too little of “%1” to find it again: it is not in "
                               "the station list any more.")
                                .arg(entry->station->mainText));
    box->addButton(QMessageBox::Ok)->setText(tr("OK"));
    plaintext::keepPlain(box);
    // open() returns at once and runs no event loop of its own, so no new title can move the
    // model's rows while `entry` is in use.
    box->open();
    return;
  }
  // The station that already plays goes on playing, as in the main window.
  const StationRef chosen = session_.station();
  // Compared with isEqual() and not by pointer, since the record found may be another object than
  // the session's. A station that is chosen but not playing falls through and is started.
  if (chosen && chosen->isEqual(station.get()) && session_.isPlaying()) return;
  session_.playStation(station);
}

void HistoryWindow::copySelected() {
  if (const TitleHistory::Entry* entry = model_->entryAt(selectedRow()))
    QGuiApplication::clipboard()->setText(entry->title);
}

void HistoryWindow::searchSelected() {
  const TitleHistory::Entry* entry = model_->entryAt(selectedRow());
  if (!entry) return;
  const QString key = QLatin1String(prefkeys::kTitleSearchUrl);
  // The default applies only while the key is missing; a stored value is used even if it is empty.
  const QString pattern = preferences_.contains(key)
                              ? preferences_.stringForKey(key)
                              : QLatin1String(TitleHistory::kDefaultSearchUrl);
  QDesktopServices::openUrl(TitleHistory::searchUrl(pattern, entry->title));
}

void HistoryWindow::clearPressed() {
  // The button is disabled for an empty list, but this slot is public and can be called directly.
  if (model_->rowCount() == 0) return;
  QMessageBox* box = newAlert();
  box->setIcon(QMessageBox::Question);
  box->setText(tr("Clear the history?"));
  box->setInformativeText(tr("Every title in it is removed. This cannot be undone."));
  QPushButton* clear = box->addButton(tr("Clear History"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  cancel->setText(tr("Cancel"));
  // Cancel answers both Enter and Escape, so a stray key press does not clear the history.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  connect(box, &QMessageBox::finished, this, [this, box, clear] {
    // The clicked button is compared because the result code of a custom button has no defined
    // meaning. The rows are not touched here: the model follows the history's cleared signal.
    if (box->clickedButton() == clear) history_.clear();
  });
  box->open();
}

}  // namespace velmora
