#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/SettingsTab.h"

class QCheckBox;
class QComboBox;
class QLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace velmora {

class DataStore;
class Preferences;
class StreamController;

// The settings window: About (version, the new-version link), Request a
// station, Powered by, Contact us and Preferences (the tray options, the
// reconnect option, Quit). Forms check their fields in a fixed order and
// answer with an alert on this window. Main thread only.
class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  SettingsWindow(DataStore& store, Preferences& preferences, StreamController* streamController,
                 QWidget* parent = nullptr);
  ~SettingsWindow() override;

  void selectTab(SettingsTab tab);
  SettingsTab selectedTab() const;

  // Actions.
  void quitPressed();
  void sendRequestPressed();
  void contactUsPressed();
  void newVersionClicked();
  void displayErrorMessageWithError(const QString& message, const QString& informativeText);

  // How Quit ends the program (tests replace it).
  void setTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }
  // The alert now shown by this window, if any.
  QMessageBox* currentAlert() const { return alert_; }

  QTabWidget* settingsTabView = nullptr;
  QLabel* lblVersion = nullptr;
  QPushButton* btnNewVersion = nullptr;
  QCheckBox* chkShowMenuBarIcon = nullptr;
  QCheckBox* chkChangeMenuBaricon = nullptr;
  QCheckBox* chkReconnect = nullptr;
  QComboBox* popDropMargin = nullptr;
  QLineEdit* txtRecordingFolder = nullptr;
  QPushButton* btnRecordingFolder = nullptr;
  QCheckBox* chkTitleNotifications = nullptr;
  QCheckBox* chkAutostart = nullptr;
  QPushButton* btnQuit = nullptr;
  QLineEdit* txtStationName = nullptr;
  QLineEdit* txtCountry = nullptr;
  QLineEdit* txtCity = nullptr;
  QLineEdit* txtRequestEmail = nullptr;
  QPushButton* btnSendRequest = nullptr;
  QLineEdit* txtContactEmail = nullptr;
  QPlainTextEdit* txtEmailMessage = nullptr;
  QPushButton* btnContactUs = nullptr;

 Q_SIGNALS:
  // A request or a message was answered (tests wait for it).
  void requestAnswered(bool sent);
  void messageAnswered(bool sent);

 private:
  QWidget* makeAboutTab();
  QWidget* makeRequestTab();
  QWidget* makePoweredByTab();
  QWidget* makeContactTab();
  QWidget* makePreferencesTab();
  QLayout* makeDropMarginRow();
  void windowDidLoad();
  void textDidChange();
  // A one-button alert as a sheet on this window.
  void showSheet(bool warning, const QString& message, const QString& informativeText,
                 const QString& button);
  void bindCheckBox(QCheckBox* box, const char* key);
  void autostartToggled(bool on);

  DataStore& store_;
  Preferences& preferences_;
  QPointer<StreamController> streamController_;
  std::function<void()> terminate_;
  QPointer<QMessageBox> alert_;
};

}  // namespace velmora
