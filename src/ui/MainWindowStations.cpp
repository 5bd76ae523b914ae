// The listener's own stations in the main window: in the list, the search,
// the table's menu, the heart button, and the dialogs that add, change and
// remove them.
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "directory/DataStore.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/PlainText.h"
#include "ui/StationDialog.h"
#include "ui/StationTableModel.h"
#include "ui/TableViews.h"

namespace velmora {

StationList MainWindowController::stationsForDisplay() const {
  StationList list = store_.stationsForDisplay();
  // After the favourites, which lead the list.
  qsizetype at = 0;
  while (at < list.size() && store_.isFavorite(*list.at(at))) ++at;
  for (const StationRef& s : own_->stations()) list.insert(at++, s);
  return list;
}

void MainWindowController::addStation(const OwnStations::Fields& fields, const StationRef& adopt) {
  if (stationDialog_) {
    stationDialog_->raise();
    stationDialog_->activateWindow();
    return;
  }
  auto* dialog = new StationDialog(*own_, nullptr, fields, window_.get());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAdopted(adopt);
  connect(dialog, &StationDialog::saved, this, [this] {
    showFavoritesChanged();
    if (const StationRef chosen = session_.station())
      window_->txtStationName->setText(chosen->mainText);
  });
  stationDialog_ = dialog;
  dialog->open();
}

void MainWindowController::editStation(const StationRef& station) {
  const StationRef own = station ? own_->find(*station) : nullptr;
  if (!own || stationDialog_) return;
  auto* dialog = new StationDialog(*own_, own, OwnStations::fieldsOf(*own), window_.get());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &StationDialog::saved, this, [this] {
    showFavoritesChanged();
    if (const StationRef chosen = session_.station()) {
      window_->txtStationName->setText(chosen->mainText);
      loadCover();
    }
  });
  stationDialog_ = dialog;
  dialog->open();
}

void MainWindowController::removeStation(const StationRef& station) {
  const StationRef own = station ? own_->find(*station) : nullptr;
  if (!own || removeAlert_) return;
  QMessageBox* alert = newAlert();
  alert->setIcon(QMessageBox::Question);
  alert->setText(tr("Remove “%1” from your stations?").arg(own->mainText));
  alert->setInformativeText(OwnStations::addressOf(*own));
  QPushButton* remove = alert->addButton(tr("Remove"), QMessageBox::DestructiveRole);
  alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
  plaintext::keepPlain(alert);
  connect(alert, &QMessageBox::buttonClicked, this, [this, own, remove](QAbstractButton* b) {
    if (b != remove) return;
    own_->remove(own);
    showFavoritesChanged();
  });
  removeAlert_ = alert;
  alert->open();
}

void MainWindowController::stationsTableMenu(const QPoint& at) {
  MainTableView* table = window_->stationsTable;
  const StationRef station = model_->stationAt(table->rowAt(at.y()));
  const StationRef own = station ? own_->find(*station) : nullptr;
  QMenu menu(window_.get());
  connect(menu.addAction(tr("Add Station…")), &QAction::triggered, this, [this] { addStation(); });
  if (own) {
    connect(menu.addAction(tr("Edit Station…")), &QAction::triggered, this,
            [this, own] { editStation(own); });
    connect(menu.addAction(tr("Remove Station…")), &QAction::triggered, this,
            [this, own] { removeStation(own); });
  }
  menu.exec(table->viewport()->mapToGlobal(at));
}

}  // namespace velmora
