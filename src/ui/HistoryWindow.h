#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QAction;
class QLabel;
class QMessageBox;
class QPushButton;
class QTreeView;

namespace velmora {

class DataStore;
class HistoryModel;
class Preferences;
class Session;
class TitleHistory;

// The titles heard, newest first, as they come. The selected one can be
// copied, looked up on the web, or its station played again (through the
// session, as any other choice of station); the history can be cleared
// after a confirmation. Main thread only.
class HistoryWindow : public QWidget {
  Q_OBJECT

 public:
  HistoryWindow(TitleHistory& history, Session& session, DataStore& store, Preferences& preferences,
                QWidget* parent = nullptr);
  ~HistoryWindow() override;

  // Shows the window in front, the newest title selected when none is.
  void showWindow();

  void playSelected();
  void copySelected();
  void searchSelected();
  // Asks first; clears on the listener's word.
  void clearPressed();
  // The question or message this window shows now, if any.
  QMessageBox* currentAlert() const { return alert_; }

  HistoryModel* model() const { return model_; }
  QTreeView* view = nullptr;
  QLabel* lblEmpty = nullptr;  // over the list while it is empty
  QPushButton* btnPlay = nullptr;
  QPushButton* btnCopy = nullptr;
  QPushButton* btnSearch = nullptr;
  QPushButton* btnClear = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int selectedRow() const;
  void updateControls();
  QMessageBox* newAlert();

  TitleHistory& history_;
  Session& session_;
  DataStore& store_;
  Preferences& preferences_;
  HistoryModel* model_ = nullptr;  // owned by this window
  QAction* copyAction_ = nullptr;
  QList<QAction*> rowActions_;  // play, copy, search: need a selected row
  QPointer<QMessageBox> alert_;
};

}  // namespace velmora
