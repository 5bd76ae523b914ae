// The tray icon in a real XEmbed tray (trayer on the test display, at the
// edge VELMORA_TEST_TRAY names), clicked as a person would with the mouse:
// the panel drops from the icon, stays on the screen, points at the icon,
// and closes on a second click, on Escape and on a click elsewhere; the icon
// is highlighted exactly while the panel is open.
#include <QApplication>
#include <QMap>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "DirectoryServer.h"
#include "Launch.h"
#include "QtPrinters.h"
#include "TestDisplay.h"
#include "Wait.h"
#include "app/MenuController.h"
#include "app/PanelController.h"
#include "app/StatusItem.h"
#include "directory/DataStore.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/StreamController.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"

using namespace velmora;
using namespace velmora::test;

namespace {

bool xdotool(const QStringList& args) {
  return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

bool clickAt(const QPoint& p) {
  return xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
                  QStringLiteral("click"), QStringLiteral("1")});
}

class TrayTest : public testing::Test {
 protected:
  DirectoryServer directory;
  std::unique_ptr<StreamController> controller;
  std::unique_ptr<MenuController> menu;

  void SetUp() override {
    DirectoryServer::Options o;
    o.latestVersion = QStringLiteral("0.0.9");
    ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());
    qputenv("VELMORA_DIRECTORY_URL", directory.url().toUtf8());
    qputenv("VELMORA_API_KEY", DirectoryServer::kKey);
    const auto loaded = launchVelmora(controller, menu);
    ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }));
  }

  void TearDown() override {
    endVelmora(menu, controller);
    DataStore::sharedInstance().waitForWrites();
  }

  bool panelOpen() {
    PanelController* p = menu->panelController();
    return p->hasActivePanel() && p->window()->isVisible() && p->window()->windowOpacity() > 0.99;
  }
  bool panelGone() {
    PanelController* p = menu->panelController();
    return !p->hasActivePanel() && !p->window()->isVisible();
  }
};

TEST_F(TrayTest, ClickingTheIconDropsThePanelFromItAndEveryWayOfClosingWorks) {
  const QStringList edge = qEnvironmentVariable("VELMORA_TEST_TRAY", QStringLiteral("top right"))
                               .split(QLatin1Char(' '));
  StatusItem* item = nullptr;
  ASSERT_TRUE(waitFor([&] {
    item = menu->statusItemView();
    return item && item->isShown() && item->globalRect().width() > 0;
  })) << "the icon sits in the tray with a place on the screen";
  // Where the tray really put the icon. Qt's own idea can be stale: with no
  // window manager it does not hear that the tray moved after taking the
  // icon in.
  const QRect icon = trayIcon();
  ASSERT_GT(icon.width(), 0);
  const QRect screen = QGuiApplication::screenAt(icon.center())->availableGeometry();
  EXPECT_EQ(item->shownImage(), QStringLiteral("iconVLMenuBarPauseN")) << "nothing plays yet";

  ASSERT_TRUE(clickAt(icon.center()));
  ASSERT_TRUE(waitFor([&] { return panelOpen(); }, 5000));
  QTest::qWait(PanelController::kOpenMs + 100);
  PanelController* panel = menu->panelController();
  const QRect frame = panel->window()->geometry();
  EXPECT_EQ(frame.size(), QSize(565, 60));
  EXPECT_TRUE(screen.contains(frame)) << "off the screen";
  EXPECT_NEAR(frame.x() + panel->backgroundView()->arrowX(), icon.center().x(), 2)
      << "the arrow points at the icon";
  const bool low = edge.value(0) == QLatin1String("bottom");
  EXPECT_EQ(panel->backgroundView()->arrowDown(), low);
  if (low) {
    EXPECT_LE(frame.bottom(), icon.top()) << "above an icon at the bottom";
  } else {
    EXPECT_GE(frame.top(), icon.bottom()) << "below an icon at the top";
  }
  EXPECT_TRUE(menu->hasActiveIcon());
  EXPECT_EQ(item->shownImage(), QStringLiteral("iconVLMenuBarPauseH"));

  // A second click on the icon.
  ASSERT_TRUE(clickAt(icon.center()));
  ASSERT_TRUE(waitFor([&] { return panelGone(); }, 5000));
  EXPECT_FALSE(menu->hasActiveIcon());
  QTest::qWait(MenuController::kReopenGuardMs + 100);
  EXPECT_TRUE(panelGone()) << "the click that closed it did not open it again";

  // Escape.
  ASSERT_TRUE(clickAt(icon.center()));
  ASSERT_TRUE(waitFor([&] { return panelOpen(); }, 5000));
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(waitFor([&] { return panelGone(); }, 5000));
  EXPECT_FALSE(menu->hasActiveIcon());
  QTest::qWait(MenuController::kReopenGuardMs + 100);

  // A click elsewhere: on the main window.
  ASSERT_TRUE(clickAt(icon.center()));
  ASSERT_TRUE(waitFor([&] { return panelOpen(); }, 5000));
  QWidget* main = menu->mainWindowController()->window();
  ASSERT_TRUE(clickAt(main->mapToGlobal(main->rect().center())));
  ASSERT_TRUE(waitFor([&] { return panelGone(); }, 5000));
  EXPECT_FALSE(menu->hasActiveIcon());
  EXPECT_EQ(item->shownImage(), QStringLiteral("iconVLMenuBarPauseN"));
}

// The two tray options, switched while nothing plays and while a station
// plays (the play flag as the panel reports it).
TEST_F(TrayTest, TheTrayOptionsTakeEffectAtOnce) {
  Preferences& prefs = Preferences::shared();
  const QString show = QLatin1String(prefkeys::kShowMenuBar);
  const QString state = QLatin1String(prefkeys::kChangeMenuBarIcon);
  ASSERT_TRUE(waitFor([&] { return menu->statusItemView() != nullptr; }));
  for (const bool playing : {false, true}) {
    menu->changeStatusItem(playing);
    const QString normal =
        playing ? QStringLiteral("iconVLMenuBarPlayN") : QStringLiteral("iconVLMenuBarPauseN");
    EXPECT_EQ(menu->statusItemView()->shownImage(), normal) << playing;
    prefs.setValue(state, false);
    EXPECT_EQ(menu->statusItemView()->shownImage(), QStringLiteral("iconVLMenuBarPlayN"))
        << "no play state shown, whatever plays";
    prefs.setValue(state, true);
    EXPECT_EQ(menu->statusItemView()->shownImage(), normal) << playing;

    // Gone with the panel open; back unhighlighted, showing the state.
    menu->togglePanel();
    ASSERT_TRUE(menu->panelController()->hasActivePanel());
    prefs.setValue(show, false);
    EXPECT_EQ(menu->statusItemView(), nullptr);
    EXPECT_FALSE(menu->panelController()->hasActivePanel()) << "the panel closes with its icon";
    QTest::qWait(PanelController::kHideAfterMs + 100);
    prefs.setValue(show, true);
    ASSERT_NE(menu->statusItemView(), nullptr);
    EXPECT_FALSE(menu->statusItemView()->isHighlighted());
    EXPECT_EQ(menu->statusItemView()->shownImage(), normal) << playing;
  }
}

}  // namespace

namespace {

// The wheel over the XEmbed icon, turned with the mouse: each notch is a
// step of the volume, and the tool tip says the new level for a moment.
TEST_F(TrayTest, TheWheelOverTheIconTurnsTheVolumeAndTheToolTipSaysItForAMoment) {
  StatusItem* item = nullptr;
  ASSERT_TRUE(waitFor([&] {
    item = menu->statusItemView();
    return item && item->isShown() && item->globalRect().width() > 0;
  }));
  ASSERT_EQ(item->kind(), StatusItem::Kind::XEmbed);
  const QRect icon = trayIcon();
  ASSERT_GT(icon.width(), 0);
  Session& session = *launchedSession();
  session.setVolumePercent(50);
  const QString before = item->toolTip();
  const auto wheel = [&](const char* button, int times) {
    return xdotool({QStringLiteral("mousemove"), QString::number(icon.center().x()),
                    QString::number(icon.center().y()), QStringLiteral("click"),
                    QStringLiteral("--repeat"), QString::number(times), QStringLiteral("--delay"),
                    QStringLiteral("80"), QLatin1String(button)});
  };
  ASSERT_TRUE(wheel("4", 3));
  EXPECT_TRUE(waitFor([&] { return session.volumePercent() == 65; }, 5000))
      << session.volumePercent();
  EXPECT_TRUE(item->toolTip().contains(QLatin1String("Volume 65%"))) << qPrintable(item->toolTip());
  ASSERT_TRUE(wheel("5", 1));
  EXPECT_TRUE(waitFor([&] { return session.volumePercent() == 60; }, 5000));
  EXPECT_TRUE(waitFor([&] { return item->toolTip().contains(QLatin1String("Volume 60%")); }));
  // Turned all the way down and on, it stops at silence.
  ASSERT_TRUE(wheel("5", 14));
  EXPECT_TRUE(waitFor([&] { return session.volumePercent() == 0; }, 5000))
      << session.volumePercent();
  // Then the tool tip is the one it was.
  EXPECT_TRUE(waitFor([&] { return item->toolTip() == before; }, StatusItem::kBriefMs + 3000))
      << qPrintable(item->toolTip());
}

}  // namespace
