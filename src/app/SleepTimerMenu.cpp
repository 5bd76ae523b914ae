/*
 * Offers preset lengths, a typed length and Off as ticked choices over the session's sleep timer.
 * A choice goes to the session, directly or through a dialog; refresh then sets the ticks and the
 * time left from the session's timer. It runs when the session reports a change, when the menu is
 * about to open and once at construction. The running count is not stored here, so two menus on
 * one session agree.
 */
#include "app/SleepTimerMenu.h"

#include <QActionGroup>
#include <QInputDialog>

#include <chrono>

#include "player/Session.h"

namespace velmora {

SleepTimerMenu::SleepTimerMenu(Session& session, QWidget* parent)
    : QMenu(tr("Sleep Timer"), parent), session_(session) {
  remaining_ = addAction(QString());
  remaining_->setEnabled(false);
  addSeparator();
  // One choice is ticked: the count that runs, or "Off".
  auto* group = new QActionGroup(this);
  for (const int minutes : kPresetMinutes) {
    QAction* a = addAction(tr("%1 Minutes").arg(minutes));
    a->setCheckable(true);
    a->setData(minutes);
    group->addAction(a);
    // triggered follows a user's choice and not setChecked, so the ticks that refresh sets never
    // restart the count.
    connect(a, &QAction::triggered, this,
            [this, minutes] { session_.startSleepTimer(std::chrono::minutes(minutes)); });
    presets_ << a;
  }
  other_ = addAction(tr("Other Time…"));
  other_->setCheckable(true);
  group->addAction(other_);
  connect(other_, &QAction::triggered, this, &SleepTimerMenu::askOtherTime);
  addSeparator();
  off_ = addAction(tr("Off"));
  off_->setCheckable(true);
  group->addAction(off_);
  connect(off_, &QAction::triggered, this, [this] { session_.cancelSleepTimer(); });
  connect(&session_, &Session::sleepTimerChanged, this, &SleepTimerMenu::refresh);
  connect(this, &QMenu::aboutToShow, this, &SleepTimerMenu::refresh);
  refresh();
}

QString SleepTimerMenu::stopsIn(const SleepTimer& timer) {
  if (!timer.isActive()) return {};
  return tr("Stops in %1").arg(SleepTimer::formatRemaining(timer.remainingSeconds()));
}

void SleepTimerMenu::refresh() {
  const SleepTimer& timer = session_.sleepTimer();
  const bool active = timer.isActive();
  remaining_->setVisible(active);
  if (active) remaining_->setText(stopsIn(timer));
  bool preset = false;
  for (QAction* a : presets_) {
    // Matched by duration, not by the entry clicked: 45 minutes typed in the dialog ticks the 45
    // preset, while 50 matches none and ticks Other.
    const bool on = active && timer.duration() == std::chrono::minutes(a->data().toInt());
    a->setChecked(on);
    preset = preset || on;
  }
  other_->setChecked(active && !preset);
  off_->setChecked(!active);
  off_->setEnabled(active);
}

void SleepTimerMenu::askOtherTime() {
  refresh();  // the tick follows the count until a time is chosen
  if (otherDialog_) {
    otherDialog_->raise();
    otherDialog_->activateWindow();
    return;
  }
  // Has no parent. Closing deletes it, which clears the QPointer otherDialog_, so the next request
  // builds a new one.
  auto* dialog = new QInputDialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(tr("Sleep Timer"));
  dialog->setLabelText(tr("Stop the station after this many minutes:"));
  dialog->setInputMode(QInputDialog::IntInput);
  dialog->setIntRange(1, kLongestMinutes);
  dialog->setIntValue(lastOtherMinutes_);
  dialog->setOkButtonText(tr("Start"));
  dialog->setCancelButtonText(tr("Cancel"));
  connect(dialog, &QInputDialog::intValueSelected, this, [this](int minutes) {
    lastOtherMinutes_ = minutes;
    session_.startSleepTimer(std::chrono::minutes(minutes));
  });
  otherDialog_ = dialog;
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace velmora
