// The update check's alerts, as sheets on the main window.
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "directory/DataStore.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "services/GoogleAnalyticsManager.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/PlainText.h"

namespace velmora {

// Makes the window's alerts and runs the update check from the request for texts to the listener's
// answer. A manual check fetches the texts first and sets inCheckForUpdates_, which makes
// showNewVersionIfNecessary answer even when nothing is newer. The button clicked then reaches
// alertDidEnd, which opens the download or stores the skipped version. An alert deletes itself
// when closed, so callers keep it only in guarded pointers.
QMessageBox* MainWindowController::newAlert() {
  // A sheet on the main window; with the window closed (Velmora in the
  // tray) a window of its own, so an alert does not bring the main window
  // back by itself.
  const bool sheet = window_ && window_->isVisible();
  auto* alert = new QMessageBox(sheet ? window_.get() : nullptr);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(sheet ? Qt::WindowModal : Qt::NonModal);
  alert->setWindowTitle(QStringLiteral("Velmora"));
  return alert;
}

void MainWindowController::checkForUpdatesClicked() {
  QPointer<MainWindowController> self(this);
  // A failure answers too, from the texts held from earlier.
  const auto answer = [self] {
    if (!self) return;
    // Set when the texts arrive, not at the click, so the flag is up only for the call that
    // follows directly.
    self->inCheckForUpdates_ = true;
    self->showNewVersionIfNecessary();
  };
  store_.getTextsWithSuccess(answer, [answer](const QString&) { answer(); });
}

void MainWindowController::showNewVersionIfNecessary() {
  // Skipping counts only for the automatic check. If the listener skipped the latest version, the
  // automatic check stays silent, while a manual one still offers it.
  const bool newer = store_.isNewVersionAvailableAllowSkipping(!inCheckForUpdates_);
  if (!newer && !inCheckForUpdates_) return;
  // Cleared before the alert opens, so the next automatic check is quiet again when there is
  // nothing new.
  inCheckForUpdates_ = false;
  QString latest = store_.textForKey(QStringLiteral("latest_version")).toString();
  if (latest.isEmpty()) latest = tr("unknown");
  // One alert at a time: a second check replaces the first one's sheet.
  if (updateAlert_) updateAlert_->close();
  QMessageBox* alert = newAlert();
  if (newer) {
    alert->setIcon(QMessageBox::Information);
    alert->setText(tr("A new version (%1) of Velmora is available!").arg(latest));
    alert->setInformativeText(tr("Click \"Ok\" to download the newest version."));
    QPushButton* ok = alert->addButton(tr("Ok"), QMessageBox::AcceptRole);
    QPushButton* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton* skip = alert->addButton(tr("Skip This Version"), QMessageBox::DestructiveRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(cancel);
    QPointer<MainWindowController> self(this);
    // Whatever is neither Ok nor Skip counts as Cancel, including the close when a later check
    // replaces this alert.
    connect(alert, &QMessageBox::finished, this, [self, alert, ok, skip] {
      if (!self) return;
      QAbstractButton* clicked = alert->clickedButton();
      const NewVersionAnswer answer = clicked == ok     ? NewVersionAnswer::Ok
                                      : clicked == skip ? NewVersionAnswer::Skip
                                                        : NewVersionAnswer::Cancel;
      self->alertDidEnd(answer, kNewVersionAlertContext);
    });
  } else {
    alert->setIcon(QMessageBox::Warning);
    alert->setText(tr("Your version is up to date"));
    alert->setInformativeText(tr("You are using the latest version of Velmora (%1).").arg(latest));
    alert->addButton(tr("Ok"), QMessageBox::AcceptRole);
  }
  // The version number is the directory's text.
  plaintext::keepPlain(alert);
  updateAlert_ = alert;
  alert->open();
}

void MainWindowController::alertDidEnd(NewVersionAnswer answer, int context) {
  if (context != kNewVersionAlertContext) return;
  GoogleAnalyticsManager& analytics = session_.analytics();
  switch (answer) {
    case NewVersionAnswer::Ok: {
      const QUrl url = store_.downloadUrl();
      // Without a download address nothing opens, but the choice is still reported.
      if (!url.isEmpty()) QDesktopServices::openUrl(url);
      analytics.reportEventWithCategory(QStringLiteral("newversion"),
                                        QStringLiteral("open_update_page"), QString());
      break;
    }
    case NewVersionAnswer::Cancel:
      break;
    case NewVersionAnswer::Skip:
      analytics.reportEventWithCategory(QStringLiteral("newversion"), QStringLiteral("skip"),
                                        QString());
      // Stores the directory's text itself, not the word “unknown” that the alert shows when that
      // text is empty.
      preferences_.setValue(QLatin1String(prefkeys::kSkippedVersion),
                            store_.textForKey(QStringLiteral("latest_version")).toString());
      break;
  }
}

}  // namespace velmora
