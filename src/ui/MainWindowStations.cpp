// The listener's own stations in the main window: in the list, the search,
// the table's menu, the heart button, and the dialogs that add, change and
// remove them.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSaveFile>

#include "directory/DataStore.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/PlainText.h"
#include "ui/StationDialog.h"
#include "ui/StationTableModel.h"
#include "ui/TableViews.h"

namespace velmora {

// Builds the list with the listener's own stations in it and runs the dialogs, menu, drops and
// file transfers that change or copy them. Adding, editing, removing and importing end in
// showFavoritesChanged, which redraws the hearts and the rows. Dialogs and alerts are opened
// without blocking and do their work in handlers, so a method returns before the listener has
// answered. The guarded pointers to them tell whether one is still open.
StationList MainWindowController::stationsForDisplay() const {
  StationList list = store_.stationsForDisplay();
  // After the favourites, which lead the list.
  qsizetype at = 0;
  while (at < list.size() && store_.isFavorite(*list.at(at))) ++at;
  // The index moves on with each insertion, which keeps the own stations in their stored order.
  // With favourites F1 and F2 before D1, it starts at 2, and O1 and O2 give F1, F2, O1, O2, D1.
  for (const StationRef& s : own_->stations()) list.insert(at++, s);
  return list;
}

void MainWindowController::addStation(const OwnStations::Fields& fields, const StationRef& adopt) {
  // One station dialog at a time, for adding or editing. A second request only brings the open one
  // forward, and its fields and adopted station are dropped.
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
    // The chosen station may be the one just saved, so the panel takes its name again.
    if (const StationRef chosen = session_.station())
      window_->txtStationName->setText(chosen->mainText);
  });
  stationDialog_ = dialog;
  dialog->open();
}

// Works on the stored station that matches the one given, and does nothing for a station that is
// not the listener's own or while a station dialog is open.
void MainWindowController::editStation(const StationRef& station) {
  const StationRef own = station ? own_->find(*station) : nullptr;
  if (!own || stationDialog_) return;
  auto* dialog = new StationDialog(*own_, own, OwnStations::fieldsOf(*own), window_.get());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &StationDialog::saved, this, [this] {
    showFavoritesChanged();
    if (const StationRef chosen = session_.station()) {
      window_->txtStationName->setText(chosen->mainText);
      // The cover may have changed with the edit. showFavoritesChanged has already set the website
      // button that loadCover reads.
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
  // Only the Remove button acts; Cancel leaves everything as it is. The handler holds its own
  // reference to the station, since it runs after this method has returned.
  connect(alert, &QMessageBox::buttonClicked, this, [this, own, remove](QAbstractButton* b) {
    if (b != remove) return;
    own_->remove(own);
    showFavoritesChanged();
  });
  removeAlert_ = alert;
  alert->open();
}

void MainWindowController::chooseImportFile() {
  auto* dialog = new QFileDialog(window_.get(), tr("Import Stations"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilters({tr("Station lists (*.m3u *.m3u8 *.pls *.xspf)"), tr("All files (*)")});
  connect(dialog, &QFileDialog::fileSelected, this, &MainWindowController::importStationsFrom);
  dialog->open();
}

void MainWindowController::chooseExportFile() {
  auto* dialog = new QFileDialog(window_.get(), tr("Export Stations"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  const QStringList filters = {tr("M3U8 playlist (*.m3u8)"), tr("PLS playlist (*.pls)"),
                               tr("XSPF playlist (*.xspf)")};
  dialog->setNameFilters(filters);
  dialog->setDefaultSuffix(QStringLiteral("m3u8"));
  dialog->selectFile(tr("Velmora stations.m3u8"));
  // The suffixes stand in the same order as the filters, so both lists must change together. The
  // PLS filter has index 1 and gives pls; a filter not found gives -1, which is raised to 0 and
  // gives m3u8.
  connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, filters](const QString& filter) {
    static const char* suffixes[] = {"m3u8", "pls", "xspf"};
    dialog->setDefaultSuffix(
        QLatin1String(suffixes[std::max<qsizetype>(0, filters.indexOf(filter))]));
  });
  connect(dialog, &QFileDialog::fileSelected, this, &MainWindowController::exportStationsTo);
  dialog->open();
}

void MainWindowController::exportStationsTo(const QString& path) {
  // The file's ending says the format; M3U8 when it says none of the three.
  const QString suffix = QFileInfo(path).suffix().toLower();
  const StationListFormat format = suffix == QLatin1String("pls")    ? StationListFormat::PLS
                                   : suffix == QLatin1String("xspf") ? StationListFormat::XSPF
                                                                     : StationListFormat::M3U8;
  QPointer<MainWindowController> self(this);
  transfer_->exportStations(format, [self, path](const StationListTransfer::Exported& out) {
    if (!self) return;
    QSaveFile file(path);
    // QSaveFile replaces the target only at commit, so a failed open, a short write or a failed
    // commit leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(out.bytes) != out.bytes.size() ||
        !file.commit()) {
      self->showNotice(
          tr("The stations could not be written to “%1”: %2").arg(path, file.errorString()));
      return;
    }
    QString text = tr("%1 stations exported to “%2”.").arg(out.written).arg(path);
    // Only the first station left out is named, with its reason. With three left out, the text
    // ends in “and 2 more”.
    if (!out.left.isEmpty())
      text += QLatin1Char(' ') +
              tr("Left out: %1 (%2).").arg(out.left.first().text, out.left.first().reason) +
              (out.left.size() > 1 ? tr(" and %1 more").arg(out.left.size() - 1) : QString());
    self->showNotice(text);
  });
}

void MainWindowController::importStationsFrom(const QString& path) {
  QPointer<MainWindowController> self(this);
  transfer_->importFile(path, [self, path](const StationListTransfer::Imported& in) {
    if (!self) return;
    // The result arrives later, so the list is refreshed here rather than by the callers, and
    // before the alert covers the window.
    self->showFavoritesChanged();
    if (self->importAlert_) self->importAlert_->close();
    QMessageBox* alert = self->newAlert();
    alert->setIcon(in.error.isEmpty() ? QMessageBox::Information : QMessageBox::Warning);
    alert->setText(in.error.isEmpty() ? tr("Imported “%1”.").arg(QFileInfo(path).fileName())
                                      : tr("“%1” could not be imported. Nothing was changed.")
                                            .arg(QFileInfo(path).fileName()));
    QString details;
    // The call also fills details, so it must come before the test for whether there are any to
    // show.
    alert->setInformativeText(StationListTransfer::summary(in, &details));
    if (!details.isEmpty()) alert->setDetailedText(details);
    alert->addButton(tr("Ok"), QMessageBox::AcceptRole);
    // Names and reasons from the file are text, not markup.
    plaintext::keepPlain(alert);
    self->importAlert_ = alert;
    alert->open();
  });
}

bool MainWindowController::acceptStationListDrop(QEvent* event) {
  // Gives a path only for exactly one local file. Several files, a web address or no data give an
  // empty string, which both events below treat as not theirs.
  const auto localFile = [](const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1) return QString();
    const QUrl url = data->urls().first();
    return url.isLocalFile() ? url.toLocalFile() : QString();
  };
  if (event->type() == QEvent::DragEnter) {
    auto* drag = static_cast<QDragEnterEvent*>(event);
    if (localFile(drag->mimeData()).isEmpty()) return false;
    drag->acceptProposedAction();
    return true;
  }
  if (event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    // The drop is checked again from its own data, not from what the drag showed on entering.
    const QString path = localFile(drop->mimeData());
    if (path.isEmpty()) return false;
    drop->acceptProposedAction();
    importStationsFrom(path);
    return true;
  }
  return false;
}

// Below the last row rowAt gives -1. Edit and Remove are offered only on a row with an own
// station, Add everywhere.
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
  // exec blocks until the menu closes, so the menu can live on the stack. The point is the
  // viewport's and must be turned into a screen position.
  menu.exec(table->viewport()->mapToGlobal(at));
}

}  // namespace velmora
