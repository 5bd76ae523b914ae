#pragma once

#include <QInputDialog>
#include <QList>
#include <QMenu>
#include <QPointer>

namespace velmora {

class Session;
class SleepTimer;

// "Sleep Timer": how long the station that plays goes on before it fades
// out and stops. The same menu hangs in the tray's menu and the window's.
// The count is the session's; this only chooses and shows it.
class SleepTimerMenu : public QMenu {
  Q_OBJECT

 public:
  explicit SleepTimerMenu(Session& session, QWidget* parent = nullptr);

  static constexpr int kPresetMinutes[] = {15, 30, 45, 60, 90};
  static constexpr int kLongestMinutes = 24 * 60;

  // "Stops in 29:59" for a running timer; empty for one that is not.
  static QString stopsIn(const SleepTimer& timer);

  // The dialog "Other Time…" opened, while it is open (for tests).
  QInputDialog* otherTimeDialog() const { return otherDialog_; }

 private:
  void refresh();
  void askOtherTime();

  Session& session_;
  QAction* remaining_ = nullptr;  // "Stops in 29:59", only while it runs
  QList<QAction*> presets_;
  QAction* other_ = nullptr;
  QAction* off_ = nullptr;
  int lastOtherMinutes_ = 120;
  QPointer<QInputDialog> otherDialog_;
};

}  // namespace velmora
