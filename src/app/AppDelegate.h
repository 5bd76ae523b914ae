#pragma once

#include <QObject>
#include <QPointer>

namespace velmora {

class MenuController;
class Preferences;

// The application's delegate: first-launch defaults, then the menu controller
// takes over. Main thread only.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  explicit AppDelegate(Preferences& preferences, QObject* parent = nullptr);
  ~AppDelegate() override;

  static AppDelegate* sharedAppDelegate();

  void applicationDidFinishLaunching();
  void registerDefaultPreferences();
  // Another launch of Velmora asked this one to come forward.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  bool applicationShouldTerminate();

  MenuController* menuController() const { return menuController_; }
  void setMenuController(MenuController* controller) { menuController_ = controller; }

 Q_SIGNALS:
  // Emitted after a re-activation was handled; lets the shell and tests follow it.
  void reopened();

 private:
  Preferences& preferences_;
  MenuController* menuController_ = nullptr;
};

}  // namespace velmora
