/*
 * Stores first-launch preferences, then passes launch and re-activation on to a menu controller it
 * does not own. With no controller set, those steps show nothing.
 */
#include "app/AppDelegate.h"

#include "app/MenuController.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

namespace velmora {
namespace {
AppDelegate* g_sharedDelegate = nullptr;  // main thread only
}

AppDelegate::AppDelegate(Preferences& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {
  if (!g_sharedDelegate) g_sharedDelegate = this;
}

AppDelegate::~AppDelegate() {
  // Only the first instance registered itself, so destroying a later one leaves the pointer alone.
  if (g_sharedDelegate == this) g_sharedDelegate = nullptr;
}

AppDelegate* AppDelegate::sharedAppDelegate() { return g_sharedDelegate; }

void AppDelegate::applicationDidFinishLaunching() {
  registerDefaultPreferences();
  if (menuController_) menuController_->showMenu();
}

void AppDelegate::registerDefaultPreferences() {
  using namespace prefkeys;
  // The marker is written along with the defaults, so a value above 0 keeps later launches from
  // overwriting the user's choices.
  if (preferences_.integerForKey(QLatin1String(kTopBarDefaultsSet)) > 0) return;
  // Real values, written once: a user who switches an option off keeps it off.
  preferences_.setValues({
      {QLatin1String(kChangeMenuBarIcon), true},
      {QLatin1String(kShowMenuBar), true},
      {QLatin1String(kTopBarDefaultsSet), 1},
  });
}

bool AppDelegate::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
  if (menuController_) menuController_->showMainWindow();
  Q_EMIT reopened();
  return true;
}

bool AppDelegate::applicationShouldTerminate() {
  // Dropped, not deleted: a reopen arriving after this only emits the signal.
  menuController_ = nullptr;
  return true;
}

}  // namespace velmora
