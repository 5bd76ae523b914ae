/*
 * Checks the preference store and the application delegate against files in temporary folders. The
 * parameterised launches seed a file through one store, launch on a second and read back through a
 * third, so each checked value has to travel by way of the file. The other tests work on a store
 * directly: change notifications, writes that must reach the file at once, and what absent keys
 * read as. Each test makes its own folder, so no stored value passes from one to the next, and
 * each delegate is declared after its store so that it is destroyed first.
 */
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"

using namespace velmora;

namespace {

// The folder is deleted together with this object, so it has to be declared before the stores that
// use its path. The file itself is not created here: a store on a new folder starts without one.
struct PrefsFile {
  QTemporaryDir dir;
  QString path() const { return dir.filePath(QStringLiteral("velmora.conf")); }
};

QString key(const char* k) { return QLatin1String(k); }

}  // namespace

// Only the keys listed in `after` are compared. NegativeCountsAsFirst, for instance, says nothing
// about kChangeMenuBarIcon.
struct LaunchCase {
  const char* name;
  QVariantMap before;  // what the store held before the launch
  QVariantMap after;   // what it must hold afterwards
};

class FirstLaunchDefaults : public testing::TestWithParam<LaunchCase> {};

TEST_P(FirstLaunchDefaults, LeaveTheExpectedValues) {
  PrefsFile file;
  {
    // The inner scope destroys the seeding store before the launch, so the delegate works from a
    // store that was opened on the finished file.
    Preferences prefs(file.path());
    prefs.setValues(GetParam().before);
  }
  {
    Preferences prefs(file.path());
    AppDelegate delegate(prefs);
    delegate.applicationDidFinishLaunching();
  }
  // Read back through a fresh store: the values must have reached the file.
  Preferences reread(file.path());
  const QVariantMap& after = GetParam().after;
  for (auto it = after.cbegin(); it != after.cend(); ++it) {
    // The type of the expected value picks the getter: `true` is read with boolForKey, `1` with
    // integerForKey. A new row must therefore use a bool for a switch and an integer for a count.
    if (it.value().typeId() == QMetaType::Bool)
      EXPECT_EQ(reread.boolForKey(it.key()), it.value().toBool()) << qPrintable(it.key());
    else
      EXPECT_EQ(reread.integerForKey(it.key()), it.value().toLongLong()) << qPrintable(it.key());
  }
}

using namespace prefkeys;
// A stored count of 1 or more keeps the user's switches, while 0, a negative number or text that
// is no number counts as a first launch. So 0 with the menu bar off ends as 1 with it on, but 7
// with the menu bar off stays exactly that, and the 7 is not lowered to 1.
INSTANTIATE_TEST_SUITE_P(
    Launches, FirstLaunchDefaults,
    testing::Values(LaunchCase{"FirstLaunch",
                               {},
                               {{key(kChangeMenuBarIcon), true},
                                {key(kShowMenuBar), true},
                                {key(kTopBarDefaultsSet), 1}}},
                    LaunchCase{"MenuBarOffIsKept",
                               {{key(kTopBarDefaultsSet), 1},
                                {key(kShowMenuBar), false},
                                {key(kChangeMenuBarIcon), false}},
                               {{key(kShowMenuBar), false},
                                {key(kChangeMenuBarIcon), false},
                                {key(kTopBarDefaultsSet), 1}}},
                    LaunchCase{"ZeroCountsAsFirst",
                               {{key(kTopBarDefaultsSet), 0}, {key(kShowMenuBar), false}},
                               {{key(kShowMenuBar), true},
                                {key(kChangeMenuBarIcon), true},
                                {key(kTopBarDefaultsSet), 1}}},
                    LaunchCase{"NegativeCountsAsFirst",
                               {{key(kTopBarDefaultsSet), -3}, {key(kShowMenuBar), false}},
                               {{key(kShowMenuBar), true}, {key(kTopBarDefaultsSet), 1}}},
                    LaunchCase{"GarbageCountsAsFirst",
                               {{key(kTopBarDefaultsSet), QStringLiteral("yes please")}},
                               {{key(kShowMenuBar), true}, {key(kTopBarDefaultsSet), 1}}},
                    LaunchCase{"LargerCountIsNotFirst",
                               {{key(kTopBarDefaultsSet), 7}, {key(kShowMenuBar), false}},
                               {{key(kShowMenuBar), false}, {key(kTopBarDefaultsSet), 7}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Preferences, EmptiedStoreSwitchesBothOptionsOnAgain) {
  PrefsFile file;
  Preferences prefs(file.path());
  AppDelegate delegate(prefs);
  delegate.registerDefaultPreferences();
  prefs.setValue(key(kShowMenuBar), false);
  // The count has to go along with the two switches. With a count of 1 left behind, the second
  // registration would not be a first launch.
  for (const char* k : {kShowMenuBar, kChangeMenuBarIcon, kTopBarDefaultsSet}) prefs.remove(key(k));
  delegate.registerDefaultPreferences();
  EXPECT_TRUE(prefs.boolForKey(key(kShowMenuBar)));
  EXPECT_TRUE(prefs.boolForKey(key(kChangeMenuBarIcon)));
}

TEST(Preferences, ObserversHearOnlyTheirKeyAndOnlyRealChanges) {
  PrefsFile file;
  Preferences prefs(file.path());
  QObject context;
  int menuBar = 0;
  int volume = 0;
  prefs.observe(key(kShowMenuBar), &context, [&] { ++menuBar; });
  prefs.observe(key(kRadioVolume), &context, [&] { ++volume; });

  // The key is absent at this point and would read as false, yet storing false still counts as a
  // change. That gives two calls for the menu bar (absent to false, false to true) and two for the
  // volume (set, removed).
  prefs.setValue(key(kShowMenuBar), false);
  prefs.setValue(key(kShowMenuBar), false);  // unchanged: no second notification
  prefs.setValue(key(kShowMenuBar), true);
  prefs.setValue(key(kRadioVolume), 55.5);
  prefs.remove(key(kRadioVolume));
  prefs.remove(key(kRadioVolume));  // already absent
  EXPECT_EQ(menuBar, 2);
  EXPECT_EQ(volume, 2);
}

TEST(Preferences, ObserverStopsWithItsContext) {
  PrefsFile file;
  Preferences prefs(file.path());
  int calls = 0;
  {
    // The observer is tied to the life of this object, not of the store. Leaving the scope must
    // end it, even though the store lives on and is written to next.
    QObject context;
    prefs.observe(key(kShowMenuBar), &context, [&] { ++calls; });
  }
  prefs.setValue(key(kShowMenuBar), false);
  EXPECT_EQ(calls, 0);
}

TEST(Preferences, EveryWriteReachesTheFileAtOnce) {
  PrefsFile file;
  Preferences writer(file.path());
  const struct {
    const char* key;
    QVariant value;
  } cases[] = {{kRadioVolume, 42.5},
               {kLastEmail, QStringLiteral("a.b+c@ex.example.org")},
               {kSkippedVersion, QStringLiteral("2.1")},
               {kNoQuitMessage, true}};
  for (const auto& c : cases) {
    writer.setValue(key(c.key), c.value);
    // A second store on the same file sees the value without any sync of its own.
    Preferences reader(file.path());
    // Compared as text, so a value may change its type on the way through the file: the number
    // 42.5 and the text "42.5" agree.
    EXPECT_EQ(reader.value(key(c.key)).toString(), c.value.toString()) << c.key;
  }
}

TEST(Preferences, AbsentValuesReadAsZeroFalseAndEmpty) {
  PrefsFile file;
  Preferences prefs(file.path());
  EXPECT_FALSE(prefs.contains(key(kRadioVolume)));
  EXPECT_EQ(prefs.doubleForKey(key(kRadioVolume)), 0.0);
  EXPECT_FALSE(prefs.boolForKey(key(kNoQuitMessage)));
  EXPECT_EQ(prefs.integerForKey(key(kTopBarDefaultsSet)), 0);
  // isNull() is stricter than isEmpty(): an absent text must come back as a null QString, not as a
  // stored empty one.
  EXPECT_TRUE(prefs.stringForKey(key(kLastEmail)).isNull());
}

TEST(AppDelegate, ReopenAnswersTrueAndTerminateDropsTheMenuController) {
  PrefsFile file;
  Preferences prefs(file.path());
  AppDelegate delegate(prefs);
  EXPECT_EQ(AppDelegate::sharedAppDelegate(), &delegate);
  QSignalSpy reopened(&delegate, &AppDelegate::reopened);
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
  EXPECT_EQ(reopened.count(), 2);

  // Only the pointer's value matters: the delegate's own address serves as something that is not
  // null, so that the reset to null by the termination can be seen.
  delegate.setMenuController(reinterpret_cast<MenuController*>(&delegate));
  EXPECT_TRUE(delegate.applicationShouldTerminate());
  EXPECT_EQ(delegate.menuController(), nullptr);
}
