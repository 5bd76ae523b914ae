// The application's shell as a listener meets it, under Xvfb against the
// real velmora-directory: the settings window's forms and options, the quit
// warning, the update check's alerts, the menu commands, and a launch with
// the directory down.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include "Database.h"
#include "DirectoryServer.h"
#include "Launch.h"
#include "QtPrinters.h"
#include "RecordingProxy.h"
#include "UrlRecorder.h"
#include "Wait.h"
#include "app/Autostart.h"
#include "app/MenuController.h"
#include "app/PanelController.h"
#include "app/SettingsWindow.h"
#include "app/StatusItem.h"
#include "directory/DataStore.h"
#include "directory/LoginKeeper.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/StreamController.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// On its box: a check box laid out wide toggles only over its box and label.
void clickCheckBox(QCheckBox* box) {
  // initFrom copies the box's rectangle, layout direction and state into the option. The style
  // works out where the indicator sits from these, so a bare option would give a place unrelated
  // to this box.
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  // The rectangle and the click are both in the box's own coordinates, so no mapping to the window
  // is needed.
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

// The text must match exactly, and null comes back when no button carries it. Tests hand the
// result straight to a click, so a label changed in the application has to be changed in them too.
QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return b;
  return nullptr;
}

// Runs the whole application in the test process against a directory server of its own, reached
// through a recording proxy. A test calls startDirectory first, then launch, then opens the window
// it needs. Members are destroyed in reverse order, so the menu and stream controller go before
// the proxy, and the proxy before the directory it forwards to.
class ShellTest : public testing::Test {
 protected:
  DirectoryServer directory;
  std::unique_ptr<RecordingProxy> proxy;
  std::unique_ptr<StreamController> controller;
  std::unique_ptr<MenuController> menu;
  // Counts the quits asked for. launch puts this counter in place of the real exit, so a test can
  // press Quit and carry on checking.
  int terminated = 0;

  // Must run before the launch, because the application is pointed at the proxy through
  // environment variables. The directory starts first, since the proxy needs its port. The default
  // version, 0.0.9, is older than the program's 0.1.0, so no update alert gets in the way of tests
  // about something else.
  void startDirectory(const QString& latestVersion = QStringLiteral("0.0.9")) {
    DirectoryServer::Options o;
    o.latestVersion = latestVersion;
    o.downloadUrl = QStringLiteral("https://example.org/velmora/download");
    ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());
    proxy = std::make_unique<RecordingProxy>(directory.port());
    qputenv("VELMORA_DIRECTORY_URL", proxy->url().toUtf8());
    qputenv("VELMORA_API_KEY", DirectoryServer::kKey);
  }

  // The application's objects end first. The data store is shared by all tests in the process, so
  // its writes are waited for last, or one test's writes could run on into the next.
  void TearDown() override {
    endVelmora(menu, controller);
    DataStore::sharedInstance().waitForWrites();
  }

  // The launch sequence; `untilFavorites` waits for login and favourites.
  void launch(bool untilFavorites = true) {
    // The set-up function swaps in the counting quit. The returned object counts the loads and is
    // kept for the wait below.
    const auto loaded = launchVelmora(
        controller, menu, [this](MenuController& m) { m.setTerminate([this] { ++terminated; }); });
    // Clicks and typed keys need a window that is really on the screen and active, and under Xvfb
    // there may be no window manager to activate it.
    MainWindow* view = menu->mainWindowController()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QApplication::setActiveWindow(view);
    // With the directory down the count never rises, so that test passes false and skips this
    // wait.
    if (untilFavorites) {
      ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }));
    }
  }

  // Opens the window by way of the main window's controller and then reads it from the menu
  // controller, which holds it. The result is null when no window came, so callers check it before
  // use. The exposure check is an EXPECT because an ASSERT cannot stand in a function that returns
  // a value.
  SettingsWindow* openSettings(SettingsTab tab) {
    menu->mainWindowController()->showSettingsWithSelectedTab(tab);
    SettingsWindow* s = menu->settingsWindow();
    if (s) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(s));
      QApplication::setActiveWindow(s);
    }
    return s;
  }

  // The alert the settings window shows, once it is up; then dismissed.
  QString alertOf(SettingsWindow* s) {
    // Both conditions matter: the alert object can exist before it is on the screen. On a timeout
    // the placeholder text makes the caller's comparison fail with a readable message instead of a
    // crash.
    if (!waitFor([&] { return s->currentAlert() && s->currentAlert()->isVisible(); }, 10000))
      return QStringLiteral("(no alert)");
    // The text is copied out before the click, since the box may be gone once it is dismissed.
    // Title and explanation are joined with a slash, as in "Missing station name / Please
    // specify…", so a test compares one string.
    QMessageBox* box = s->currentAlert();
    const QString text = box->text() + QStringLiteral(" / ") + box->informativeText();
    EXPECT_EQ(box->windowModality(), Qt::WindowModal) << "a sheet on the settings window";
    EXPECT_EQ(box->parentWidget(), s);
    QTest::mouseClick(box->buttons().value(0), Qt::LeftButton);
    // Waiting until the alert is gone keeps the next call from reading this same one again.
    waitFor([&] { return !s->currentAlert(); }, 5000);
    return text;
  }

  // Reads what the directory stored, straight from its database file, through a connection opened
  // for this call and closed on return. Exactly three columns are read from each row, so a query
  // that needs fewer must pad itself with a constant.
  std::vector<std::vector<std::string>> rows(const char* sql) {
    directory::Database db(directory.dbPath().toStdString());
    directory::Query q = db.connection().query(sql);
    std::vector<std::vector<std::string>> out;
    while (q.step()) out.push_back({q.text(0), q.text(1), q.text(2)});
    return out;
  }
};

// Takes one window through five refused requests and two accepted ones, then opens a new window to
// see what was kept. The steps build on each other: the second request uses the address left by
// the first.
TEST_F(ShellTest, TheStationRequestChecksItsFieldsInOrderAndSendsWhatWasTyped) {
  startDirectory();
  launch();
  SettingsWindow* s = openSettings(SettingsTab::RequestStation);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->selectedTab(), SettingsTab::RequestStation);
  const QString why =
      QStringLiteral("Please include your email so we can update you once the station is added.");
  // The first row has both fields wrong and gets the alert about the name, which shows that the
  // name is checked first. The last one has an at sign and a dot and is still refused, so the
  // address rule asks for more than those two.
  const struct {
    const char* name;
    const char* email;
    QString alert;
  } refused[] = {
      {"", "not an address",
       QStringLiteral("Missing station name / Please specify the station "
                      "name, so we can know what to look for.")},
      {"", "",
       QStringLiteral("Missing station name / Please specify the station name, so we can "
                      "know what to look for.")},
      {"Harbour FM", "", QStringLiteral("Please add your email / ") + why},
      {"Harbour FM", "someone@", QStringLiteral("Please enter a valid email address / ") + why},
      {"Harbour FM", "a@b.c", QStringLiteral("Please enter a valid email address / ") + why},
  };
  for (const auto& c : refused) {
    s->txtStationName->setText(QString::fromUtf8(c.name));
    s->txtRequestEmail->setText(QString::fromUtf8(c.email));
    QTest::mouseClick(s->btnSendRequest, Qt::LeftButton);
    // alertOf also dismisses the alert. It is modal to the settings window, so left open it would
    // block the next row's click.
    EXPECT_EQ(alertOf(s), c.alert) << c.name << " / " << c.email;
  }
  // The proxy sees every request the application makes to the directory, so an empty match shows
  // the checks stopped all five before the network.
  EXPECT_TRUE(proxy->matching(QStringLiteral("/user/report")).empty()) << "nothing was sent";

  // Typed as is: spaces count, the remark joins country and city with a space.
  QSignalSpy answered(s, &SettingsWindow::requestAnswered);
  // Only the country is typed and the city stays empty, so the joining space ends up at the end of
  // the stored remark: "additional info:Ireland ".
  QTest::keyClicks(s->txtCountry, QStringLiteral("Ireland"));
  // Two spaces pass where an empty name was refused: the check looks for an empty field and
  // nothing is trimmed, as the stored row confirms.
  s->txtStationName->setText(QStringLiteral("  "));
  s->txtRequestEmail->setText(QStringLiteral("listener@example.org"));
  QTest::mouseClick(s->btnSendRequest, Qt::LeftButton);
  // This has to follow the click directly. The reply is handled in the event loop, so any wait in
  // between could let it arrive and enable the button again.
  EXPECT_FALSE(s->btnSendRequest->isEnabled()) << "disabled while the request is out";
  ASSERT_TRUE(waitFor([&] { return answered.count() == 1; }));
  EXPECT_TRUE(answered.last().at(0).toBool());
  EXPECT_EQ(alertOf(s), QStringLiteral("Request sent! / Thank you for sending the request, our "
                                       "admin team will take care of it shortly."));
  EXPECT_TRUE(s->btnSendRequest->isEnabled());
  // Success clears what described the station but keeps the address, which the next request relies
  // on.
  EXPECT_TRUE(s->txtStationName->text().isEmpty());
  EXPECT_TRUE(s->txtCountry->text().isEmpty());
  EXPECT_EQ(s->txtRequestEmail->text(), QStringLiteral("listener@example.org"));
  const auto stored = rows("SELECT station_name, remark, email FROM reports");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0],
            (std::vector<std::string>{"  ", "additional info:Ireland ", "listener@example.org"}));

  // A second one with neither place: an empty remark.
  s->txtStationName->setText(QStringLiteral("Coast Radio"));
  QTest::mouseClick(s->btnSendRequest, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return answered.count() == 2; }));
  alertOf(s);
  // The first index picks the second report, the next one its remark column.
  EXPECT_EQ(rows("SELECT station_name, remark, email FROM reports").at(1).at(1), "");

  // The address is remembered: a new window fills both forms with it.
  s->close();
  // The menu controller must have let go of the closed window first. Otherwise openSettings could
  // hand back the old one, whose fields are still filled from typing and prove nothing about what
  // was remembered.
  ASSERT_TRUE(waitFor([&] { return menu->settingsWindow() == nullptr; }));
  s = openSettings(SettingsTab::ContactUs);
  EXPECT_EQ(s->txtRequestEmail->text(), QStringLiteral("listener@example.org"));
  EXPECT_EQ(s->txtContactEmail->text(), QStringLiteral("listener@example.org"));
  EXPECT_TRUE(s->txtStationName->text().isEmpty());
}

// Follows the send button through its states: off with no message, on with one, off while a send
// is out and after success, on again after a failure. The directory is stopped halfway, so
// everything that needs an answer from it comes before that.
TEST_F(ShellTest, TheContactFormChecksTheAddressAndItsButtonFollowsTheMessage) {
  startDirectory();
  launch();
  SettingsWindow* s = openSettings(SettingsTab::ContactUs);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->btnContactUs->isEnabled()) << "no message yet";
  QTest::keyClicks(s->txtEmailMessage, QStringLiteral("Hello"));
  EXPECT_TRUE(s->btnContactUs->isEnabled());
  const QString why = QStringLiteral("Please add your email so we can send you a reply.");
  // A message is already typed, so only the address can cause these refusals. An empty address and
  // a malformed one get different titles but share the explanation.
  const struct {
    const char* email;
    QString alert;
  } refused[] = {
      {"", QStringLiteral("Please add your email / ") + why},
      {"nobody", QStringLiteral("Please enter a valid email address / ") + why},
  };
  for (const auto& c : refused) {
    s->txtContactEmail->setText(QString::fromUtf8(c.email));
    QTest::mouseClick(s->btnContactUs, Qt::LeftButton);
    EXPECT_EQ(alertOf(s), c.alert) << c.email;
  }
  QSignalSpy answered(s, &SettingsWindow::messageAnswered);
  s->txtContactEmail->setText(QStringLiteral("writer@example.org"));
  QTest::mouseClick(s->btnContactUs, Qt::LeftButton);
  // Off because the send is under way. The same check after the alert passes for another reason:
  // the message was cleared, and an empty message disables the button.
  EXPECT_FALSE(s->btnContactUs->isEnabled());
  ASSERT_TRUE(waitFor([&] { return answered.count() == 1; }));
  EXPECT_EQ(alertOf(s), QStringLiteral("Message sent! / Thank you for your message, we will take "
                                       "care of it shortly"));
  EXPECT_TRUE(s->txtEmailMessage->toPlainText().isEmpty());
  EXPECT_FALSE(s->btnContactUs->isEnabled());
  // The empty third column is there only because rows reads three from every row.
  const auto stored = rows("SELECT email, message, '' FROM messages");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0], "writer@example.org");
  EXPECT_EQ(stored[0][1], "Hello");
  // This single character is also the message sent next, with the directory stopped.
  QTest::keyClicks(s->txtEmailMessage, QStringLiteral("!"));
  EXPECT_TRUE(s->btnContactUs->isEnabled()) << "one character enables it again";

  // The directory gone: the message stays for another try.
  directory.stop();
  QTest::mouseClick(s->btnContactUs, Qt::LeftButton);
  // The longer limit leaves time for a request to a stopped server to fail. The signal still
  // comes, with false as its first argument, so failures can be waited for just like answers.
  ASSERT_TRUE(waitFor([&] { return answered.count() == 2; }, 30000));
  EXPECT_FALSE(answered.last().at(0).toBool());
  EXPECT_EQ(alertOf(s), QStringLiteral("Unable to send message / Please try again later."));
  EXPECT_EQ(s->txtEmailMessage->toPlainText(), QStringLiteral("!"));
  EXPECT_TRUE(s->btnContactUs->isEnabled());
  // Changes tab by clicking the tab itself, as a listener would. The enum's value serves as the
  // tab's index, so its order has to match the order of the tabs.
  QTest::mouseClick(
      s->settingsTabView->tabBar(), Qt::LeftButton, {},
      s->settingsTabView->tabBar()->tabRect(int(SettingsTab::RequestStation)).center());
  ASSERT_EQ(s->selectedTab(), SettingsTab::RequestStation);
  s->txtStationName->setText(QStringLiteral("Coast Radio"));
  s->txtRequestEmail->setText(QStringLiteral("writer@example.org"));
  // A separate spy for the station form: each form reports its result through its own signal.
  QSignalSpy requested(s, &SettingsWindow::requestAnswered);
  QTest::mouseClick(s->btnSendRequest, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return requested.count() == 1; }, 30000));
  EXPECT_EQ(alertOf(s), QStringLiteral("Unable to send request / Please try again later."));
  // A failed request keeps the fields and enables the button, so the listener can send it again
  // without typing.
  EXPECT_EQ(s->txtStationName->text(), QStringLiteral("Coast Radio"));
  EXPECT_TRUE(s->btnSendRequest->isEnabled());
}

TEST_F(ShellTest, QuitWarnsUntilTheListenerAsksNotTo) {
  startDirectory();
  launch();
  SettingsWindow* s = openSettings(SettingsTab::Preferences);
  ASSERT_NE(s, nullptr);
  // Looks the alert up afresh for each click on Quit and gives null when none shows within five
  // seconds. Pointers from an earlier warning are not reused, as that box may be gone.
  const auto warning = [&] {
    return waitFor([&] { return s->currentAlert() && s->currentAlert()->isVisible(); }, 5000)
               ? s->currentAlert()
               : nullptr;
  };
  // Plain "Don't Quit": nothing changes.
  QTest::mouseClick(s->btnQuit, Qt::LeftButton);
  QMessageBox* box = warning();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("You are about to quit Velmora"));
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("If you have a radio station playing, it will stop"));
  // Modal to the whole application, unlike the form alerts, which block only the settings window.
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(box->defaultButton(), buttonNamed(box, QStringLiteral("Quit")));
  ASSERT_NE(box->checkBox(), nullptr);
  QTest::mouseClick(buttonNamed(box, QStringLiteral("Don't Quit")), Qt::LeftButton);
  // The counter runs through the whole test: 0 after declining, 1 after "Quit", still 1 after the
  // ticked refusal, then 2 when Quit goes through without asking.
  EXPECT_EQ(terminated, 0);
  EXPECT_FALSE(Preferences::shared().boolForKey(QLatin1String(prefkeys::kNoQuitMessage)));

  // "Quit": ends the program.
  QTest::mouseClick(s->btnQuit, Qt::LeftButton);
  box = warning();
  ASSERT_NE(box, nullptr);
  QTest::mouseClick(buttonNamed(box, QStringLiteral("Quit")), Qt::LeftButton);
  EXPECT_EQ(terminated, 1);

  // Ticked and "Don't Quit": still running, and never asked again.
  QTest::mouseClick(s->btnQuit, Qt::LeftButton);
  box = warning();
  ASSERT_NE(box, nullptr);
  // The tick is kept even though the listener declines to quit: the stored preference depends on
  // the box, not on which button closes the warning.
  box->checkBox()->setChecked(true);
  QTest::mouseClick(buttonNamed(box, QStringLiteral("Don't Quit")), Qt::LeftButton);
  EXPECT_EQ(terminated, 1);
  EXPECT_TRUE(Preferences::shared().boolForKey(QLatin1String(prefkeys::kNoQuitMessage)));
  QTest::mouseClick(s->btnQuit, Qt::LeftButton);
  EXPECT_EQ(terminated, 2) << "no warning any more";
  // Gives a late warning the time to show before its absence is checked.
  QTest::qWait(200);
  EXPECT_TRUE(!s->currentAlert() || !s->currentAlert()->isVisible());
}

// Each option is clicked as a listener would and then checked where it takes effect: in the
// preferences, the stream controller or the autostart folder. The window's fields and menus are
// checked last, on the same window.
TEST_F(ShellTest, TheOptionsWriteTheirPreferencesAndOneWindowComesForward) {
  startDirectory();
  launch();
  SettingsWindow* s = openSettings(SettingsTab::Preferences);
  ASSERT_NE(s, nullptr);
  Preferences& prefs = Preferences::shared();
  const struct {
    QCheckBox* box;
    const char* key;
  } options[] = {{s->chkShowMenuBarIcon, prefkeys::kShowMenuBar},
                 {s->chkChangeMenuBaricon, prefkeys::kChangeMenuBarIcon},
                 {s->chkReconnect, prefkeys::kReconnectOnDrop},
                 {s->chkTitleNotifications, prefkeys::kTitleNotifications}};
  for (const auto& o : options) {
    // Starting from on, each box is turned off and on again, so the preference is seen to follow
    // in both directions and the loop leaves every option as it found it.
    EXPECT_TRUE(o.box->isChecked()) << o.key << " is on by default";
    clickCheckBox(o.box);
    EXPECT_FALSE(prefs.boolForKey(QLatin1String(o.key))) << o.key;
    QTest::qWait(QApplication::doubleClickInterval() + 50);  // two clicks, not a double click
    clickCheckBox(o.box);
    EXPECT_TRUE(prefs.boolForKey(QLatin1String(o.key))) << o.key;
  }
  // The loop left reconnecting on, so this one click turns it off.
  clickCheckBox(s->chkReconnect);
  EXPECT_FALSE(controller->reconnectOnDrop()) << "the stream controller follows at once";
  // The margin for drops, chosen with the keyboard: stored, and followed
  // from the next play on.
  EXPECT_EQ(s->popDropMargin->currentData().toInt(), 0) << "the fastest start by default";
  // One step down moves from the first entry, 0 seconds, to the next, 10. The number is then
  // checked twice: as stored in the preferences and as the controller will use it.
  s->popDropMargin->setFocus();
  QTest::keyClick(s->popDropMargin, Qt::Key_Down);
  EXPECT_EQ(prefs.value(QLatin1String(prefkeys::kDropMarginSeconds)).toInt(), 10);
  EXPECT_EQ(controller->keepAheadSeconds(), 10.0);

  // Starting at log-in is an autostart entry a desktop accepts, into the tray.
  const QString entry = autostart::entryPath();
  EXPECT_FALSE(s->chkAutostart->isChecked());
  clickCheckBox(s->chkAutostart);
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(entry);
  // The line breaks on both sides make this match the whole Exec line, so nothing may follow
  // --hidden. The path is that of the test program, and it is expected without quotes, which holds
  // while it has no spaces or other characters that need them.
  EXPECT_TRUE(
      file.readAll().contains((QStringLiteral("\nExec=") + QCoreApplication::applicationFilePath() +
                               QStringLiteral(" --hidden\n"))
                                  .toUtf8()));
  QProcess validate;
  // An external tool that must be installed where the tests run: if it cannot start, the wait
  // fails and the test ends here.
  validate.start(QStringLiteral("desktop-file-validate"), {entry});
  ASSERT_TRUE(validate.waitForFinished(10000));
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  clickCheckBox(s->chkAutostart);
  EXPECT_FALSE(QFile::exists(entry));
  // A folder the entry cannot go into: the box says off, and why.
  QDir().mkpath(QFileInfo(entry).absolutePath());
  // Without write permission on the folder no new file can be created in it, so ticking the box
  // has to fail.
  QFile::setPermissions(QFileInfo(entry).absolutePath(),
                        QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  // Restores the permission however the test ends, including an ASSERT that returns early, so
  // later tests can write their entry again.
  const auto writable = qScopeGuard([&] {
    QFile::setPermissions(QFileInfo(entry).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  });
  if (::geteuid() != 0) {  // root writes anywhere
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    clickCheckBox(s->chkAutostart);
    EXPECT_FALSE(s->chkAutostart->isChecked());
    ASSERT_TRUE(waitFor([&] { return s->currentAlert() && s->currentAlert()->isVisible(); }, 3000));
    s->currentAlert()->close();
  }

  // Asked again (the menu's About): the same window, on the About tab,
  // with what was typed kept.
  s->txtStationName->setText(QStringLiteral("half typed"));
  menu->showSettings(SettingsTab::About);
  EXPECT_EQ(menu->settingsWindow(), s);
  EXPECT_EQ(s->selectedTab(), SettingsTab::About);
  EXPECT_EQ(s->txtStationName->text(), QStringLiteral("half typed"));
  EXPECT_EQ(s->lblVersion->text(), QStringLiteral("Version 0.1.0"));
  EXPECT_FALSE(s->btnNewVersion->isVisible()) << "0.0.9 is older";

  // The main window's menu bar and the tray menu carry the same commands.
  QMenuBar* bar = menu->mainWindowController()->window()->menuBar;
  // Collects the entries one level deep, so a submenu counts by its title only. The comparison
  // goes one way: everything in the bar must be in the tray menu, which may hold more, such as
  // "Show Velmora".
  QStringList barItems;
  for (QAction* m : bar->actions())
    for (QAction* a : m->menu()->actions())
      if (!a->isSeparator()) barItems << a->text();
  QStringList trayItems;
  for (QAction* a : menu->trayMenu()->actions())
    if (!a->isSeparator() && a->isVisible()) trayItems << a->text();
  for (const QString& item : barItems) EXPECT_TRUE(trayItems.contains(item)) << qPrintable(item);
  EXPECT_TRUE(trayItems.contains(QStringLiteral("Show Velmora")));
}

// The version rule against the directory's texts, through the alerts.
TEST(Autostart, TheProgramIsQuotedWhereALauncherWouldSplitOrExpandIt) {
  // Quoted arguments are escaped twice, once for the quoting and once for the entry file's string
  // values. So $HOME becomes \$HOME and then \\$HOME in the file, which is four backslashes in
  // this source. A percent sign starts a field code in Exec and is doubled instead, and by itself
  // it needs no quotes.
  const struct {
    const char* program;
    const char* field;
  } cases[] = {
      {"/usr/bin/velmora", "/usr/bin/velmora"},
      {"/home/a b/velmora", "\"/home/a b/velmora\""},
      {"/opt/$HOME/velmora", "\"/opt/\\\\$HOME/velmora\""},
      {"/opt/\"q\"/velmora", "\"/opt/\\\\\"q\\\\\"/velmora\""},
      {"/opt/100%/velmora", "/opt/100%%/velmora"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(autostart::execField(QString::fromUtf8(c.program)), QString::fromUtf8(c.field))
        << c.program;
}

// Calls launchVelmora itself, because launch waits for the main window to appear and here it must
// stay hidden. Nothing has been played before, so the request to play falls back to the first
// station in the list.
TEST_F(ShellTest, StartedHiddenItWaitsInTheTrayAndALaunchBringsTheWindow) {
  startDirectory();
  const auto loaded = launchVelmora(controller, menu, [](MenuController& m) {
    m.setStartHidden(true);
    m.playWhenReady();  // the launcher's Play/Pause, with no station kept yet
  });
  ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }));
  MainWindowController* win = menu->mainWindowController();
  EXPECT_FALSE(win->window()->isVisible());
  ASSERT_NE(menu->statusItemView(), nullptr) << "hidden with no tray icon to reach it";
  EXPECT_FALSE(win->stations().empty()) << "the stations are there when the panel plays one";
  ASSERT_TRUE(waitFor([&] { return controller->currentStation() != nullptr; }, 5000));
  EXPECT_EQ(controller->currentStation(), win->stations().front()) << "the list's first plays";
  menu->showMainWindow();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(win->window()));
}

// Started at log-in before the network is up: it waits in the tray with
// what its files hold, and fills the lists once the directory answers.
TEST_F(ShellTest, StartedHiddenWithTheDirectoryAwayItWaitsInTheTrayAndFillsTheListsLater) {
  // The directory keeps running and only the proxy goes offline, so it can come back later at the
  // address the application already has.
  startDirectory();
  proxy->setOffline(true);
  const auto loaded = launchVelmora(controller, menu, [this](MenuController& m) {
    m.setStartHidden(true);
    m.setTerminate([this] { ++terminated; });
  });
  QTest::qWait(4000);  // several tries in vain
  EXPECT_FALSE(menu->technicalProblemsAlert()) << "an alert with no window, then a quit";
  EXPECT_EQ(terminated, 0);
  ASSERT_NE(menu->statusItemView(), nullptr) << "not in the tray";
  EXPECT_TRUE(menu->isWaitingForDirectory());
  MainWindowController* win = menu->mainWindowController();
  EXPECT_TRUE(win->stations().empty());
  proxy->setOffline(false);
  // The limit is generous because the application comes back on its own retry, not at the moment
  // the proxy does.
  ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }, 40000))
      << "the lists never came once the directory answered";
  EXPECT_FALSE(win->stations().empty());
  // The tries made while offline must not pile up into several logins once the directory answers.
  EXPECT_EQ(proxy->matching(QStringLiteral("/user/login")).size(), 1u);
  EXPECT_FALSE(win->window()->isVisible()) << "still in the tray";
  EXPECT_EQ(terminated, 0);
}

// A directory that answers with an error is no network still coming up:
// the alert says so even to a hidden start.
TEST_F(ShellTest, StartedHiddenADirectoryThatRefusesStillGetsTheAlert) {
  startDirectory();
  // An HTTP 500 is an answer, unlike the silence of an offline proxy, and this difference decides
  // between the alert and waiting quietly in the tray.
  proxy->refuse(QStringLiteral("/local"), 500, 1);
  launchVelmora(controller, menu, [this](MenuController& m) {
    m.setStartHidden(true);
    m.setTerminate([this] { ++terminated; });
  });
  ASSERT_TRUE(waitFor(
      [&] { return menu->technicalProblemsAlert() && menu->technicalProblemsAlert()->isVisible(); },
      20000));
  EXPECT_FALSE(menu->isWaitingForDirectory());
}

// The launcher's Play/Pause on a cold start plays even when the favourites
// cannot come (the directory refuses every login).
TEST_F(ShellTest, PlayPauseAtAColdStartPlaysWhenTheFavouritesCannotCome) {
  startDirectory();
  // Only the login is refused. The station list still loads, so there is a first station to play.
  proxy->refuse(QStringLiteral("/user/login"), 503, 1000);
  launchVelmora(controller, menu, [](MenuController& m) { m.playWhenReady(); });
  ASSERT_TRUE(waitFor([&] { return controller->currentStation() != nullptr; }, 20000))
      << "it waited for favourites that never came";
  EXPECT_EQ(controller->currentStation(), menu->mainWindowController()->stations().front());
  EXPECT_TRUE(menu->loginKeeper().isWaitingToRetry()) << "and the login is tried again";
}

// Follows one newer version through all its answers: Ok, Skip, a silent automatic check, and a
// manual check that still tells. The order matters, because the skip is stored and silences every
// automatic check after it.
TEST_F(ShellTest, ANewerVersionIsAnnouncedUntilSkippedAndTheManualCheckAlwaysAnswers) {
  startDirectory(QStringLiteral("0.2"));
  UrlRecorder opened;
  // Links the application opens go to the recorder's open slot instead of a browser. The guard is
  // declared after the recorder and so runs before it is destroyed, leaving no handler that points
  // to a dead object.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
  auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
  launch();
  MainWindowController* win = menu->mainWindowController();
  const auto alert = [&] {
    return waitFor([&] { return win->updateAlert() && win->updateAlert()->isVisible(); }, 10000)
               ? win->updateAlert()
               : nullptr;
  };
  // The automatic check after the login.
  QMessageBox* box = alert();
  // The shorter number still counts as newer: the second part decides, 2 against 1, and the
  // missing third part does not matter.
  ASSERT_NE(box, nullptr) << "0.2 is newer than 0.1.0";
  EXPECT_EQ(box->text(), QStringLiteral("A new version (0.2) of Velmora is available!"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("Click \"Ok\" to download the newest version."));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  QStringList order;
  for (QAbstractButton* b : box->buttons()) order << b->text();
  EXPECT_TRUE(order.contains(QStringLiteral("Skip This Version")));
  QTest::mouseClick(buttonNamed(box, QStringLiteral("Ok")), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !opened.opened.isEmpty(); }));
  // This is the address startDirectory gave the directory, so the link comes from the server's
  // answer.
  EXPECT_EQ(opened.opened.last(), QUrl(QStringLiteral("https://example.org/velmora/download")));

  // Skipped: the automatic check is silent, the manual one still tells.
  win->showNewVersionIfNecessary();
  // The alert comes again because Ok opened the download without marking the version as skipped.
  box = alert();
  ASSERT_NE(box, nullptr);
  QTest::mouseClick(buttonNamed(box, QStringLiteral("Skip This Version")), Qt::LeftButton);
  EXPECT_EQ(Preferences::shared().stringForKey(QLatin1String(prefkeys::kSkippedVersion)),
            QStringLiteral("0.2"));
  win->showNewVersionIfNecessary();
  // A silent check leaves nothing to wait for, so the test allows a fixed time in which a wrong
  // alert would show.
  QTest::qWait(300);
  EXPECT_TRUE(!win->updateAlert()) << "a skipped version stays silent";
  menu->checkForUpdatesClicked();
  box = alert();
  ASSERT_NE(box, nullptr) << "the manual check ignores the skip";
  EXPECT_EQ(box->text(), QStringLiteral("A new version (0.2) of Velmora is available!"));
  QTest::mouseClick(buttonNamed(box, QStringLiteral("Cancel")), Qt::LeftButton);
  // The manual check counts as under way until its alert is answered. Cancel must end it as well.
  EXPECT_FALSE(win->inCheckForUpdates());
  SettingsWindow* s = openSettings(SettingsTab::About);
  EXPECT_TRUE(s->btnNewVersion->isVisible()) << "the link shows, skipped or not";
  EXPECT_EQ(s->btnNewVersion->text(), QStringLiteral("New Version Available, Click to Download"));
}

// The directory offers exactly the running version. The automatic check stays silent about it,
// while the manual one must always say something.
TEST_F(ShellTest, TheManualCheckSaysUpToDateForTheSameVersion) {
  startDirectory(QStringLiteral("0.1.0"));
  launch();
  MainWindowController* win = menu->mainWindowController();
  QTest::qWait(300);
  EXPECT_TRUE(!win->updateAlert()) << "the automatic check speaks only of newer versions";
  menu->checkForUpdatesClicked();
  ASSERT_TRUE(waitFor([&] { return win->updateAlert() && win->updateAlert()->isVisible(); }));
  QMessageBox* box = win->updateAlert();
  EXPECT_EQ(box->text(), QStringLiteral("Your version is up to date"));
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("You are using the latest version of Velmora (0.1.0)."));
  EXPECT_EQ(box->buttons().size(), 1);
  QTest::mouseClick(box->buttons().value(0), Qt::LeftButton);
  EXPECT_FALSE(win->inCheckForUpdates());
}

TEST_F(ShellTest, ADirectoryDownAtLaunchShowsTechnicalProblemsAndQuitsAfterOk) {
  // Nothing listens there.
  qputenv("VELMORA_DIRECTORY_URL", "http://127.0.0.1:9/");
  // startDirectory is not called here, so there is no proxy and both variables have to be set by
  // hand before the launch.
  qputenv("VELMORA_API_KEY", DirectoryServer::kKey);
  launch(false);
  ASSERT_TRUE(waitFor(
      [&] { return menu->technicalProblemsAlert() && menu->technicalProblemsAlert()->isVisible(); },
      30000));
  QMessageBox* box = menu->technicalProblemsAlert();
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Technical Problems"));
  EXPECT_EQ(box->text(), QStringLiteral("Velmora is over capacity."));
  EXPECT_EQ(box->informativeText(), QStringLiteral("Please wait a moment and try again."));
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(terminated, 0) << "only after Ok";
  QTest::mouseClick(buttonNamed(box, QStringLiteral("Ok")), Qt::LeftButton);
  EXPECT_EQ(terminated, 1);
}

}  // namespace

namespace {

// Saves pictures for a person to look at. Nothing compares them, so the test fails only when a
// window does not come up or a file cannot be written.
TEST_F(ShellTest, ScreenshotsOfTheSettingsWindow) {
  startDirectory(QStringLiteral("0.2"));
  launch();
  // Version 0.2 is offered so that the About tab shows its download link, but it can also bring up
  // the update alert, which would block the windows behind it.
  if (QMessageBox* box = menu->mainWindowController()->updateAlert()) box->close();
  SettingsWindow* s = openSettings(SettingsTab::About);
  ASSERT_NE(s, nullptr);
  const QString dir = QStringLiteral(VELMORA_TEST_STATE "/../artefacts");
  QDir().mkpath(dir);
  const struct {
    SettingsTab tab;
    const char* file;
  } shots[] = {{SettingsTab::About, "settings-about.png"},
               {SettingsTab::RequestStation, "settings-request.png"},
               {SettingsTab::PoweredBy, "settings-powered-by.png"},
               {SettingsTab::Preferences, "settings-preferences.png"}};
  for (const auto& shot : shots) {
    s->selectTab(shot.tab);
    // Lets the newly chosen tab lay itself out and paint before it is grabbed.
    QTest::qWait(100);
    ASSERT_TRUE(s->grab().save(QDir(dir).filePath(QLatin1String(shot.file))));
  }
  // The panel with a name far too long for it, in the light and the dark palette.
  auto station = std::make_shared<StationObject>();
  // Six characters and twelve times nine make a name of 114, more than the panel can show on a
  // line.
  station->mainText = QStringLiteral("Radio ") + QString(QStringLiteral("Longname ")).repeated(12);
  station->stationGenre = QStringLiteral("Folk");
  PanelController* panel = menu->panelController();
  panel->setStationInfo(station, 3, false);
  menu->togglePanel();
  // The panel opens with an animation. Grabbing it before the opening time has passed would catch
  // it halfway.
  QTest::qWait(PanelController::kOpenMs + 150);
  ASSERT_TRUE(panel->window()->grab().save(QDir(dir).filePath(QStringLiteral("panel-light.png"))));
  // The palette belongs to the application, which other tests in the process share, so the light
  // one is kept here and put back at the end.
  const QPalette light = QApplication::palette();
  // Qt derives the remaining colours from this one button colour. The text and field colours are
  // then set explicitly, so that their contrast does not depend on that derivation.
  QPalette dark(QColor(45, 45, 48));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Text, Qt::white);
  dark.setColor(QPalette::Base, QColor(30, 30, 32));
  QApplication::setPalette(dark);
  QTest::qWait(100);
  ASSERT_TRUE(panel->window()->grab().save(QDir(dir).filePath(QStringLiteral("panel-dark.png"))));
  s->selectTab(SettingsTab::RequestStation);
  QTest::qWait(100);
  ASSERT_TRUE(s->grab().save(QDir(dir).filePath(QStringLiteral("settings-dark.png"))));
  s->selectTab(SettingsTab::Preferences);
  QTest::qWait(100);
  ASSERT_TRUE(s->grab().save(QDir(dir).filePath(QStringLiteral("settings-preferences-dark.png"))));
  QApplication::setPalette(light);
}

}  // namespace
