// The sleep timer as a listener uses it under Xvfb, from the tray's menu
// and the window's: a count chosen shows in the status line, the panel and
// the tray's tooltip; its last 30 s fade the station out, it stops, and
// the next play is at the listener's volume; stopping by hand ends it.
// The session's clock is the test's, so that half an hour takes no time.
#include <QInputDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QSpinBox>

#include "LiveWindowTest.h"
#include "QtPrinters.h"
#include "app/PanelController.h"
#include "app/SleepTimerMenu.h"
#include "app/StatusItem.h"
#include "player/Player.h"
#include "ui/Controls.h"

using namespace velmora;
using namespace velmora::test;

namespace {

class SleepTimerWindow : public LiveWindowTest {
 protected:
  int64_t now = 1'000'000;

  void SetUp() override {
    LiveWindowTest::SetUp();
    if (HasFatalFailure()) return;
    session().sleepTimer().setClock([this] { return now; });
  }
  void advance(int64_t ms) {
    now += ms;
    session().sleepTimer().tick();
  }
  SleepTimerMenu* sleepMenu() const { return menu->sleepTimerMenu(); }
  QAction* choice(const QString& text) const {
    for (QAction* a : sleepMenu()->actions())
      if (a->text() == text) return a;
    ADD_FAILURE() << "no choice " << qPrintable(text);
    return nullptr;
  }
  // Opens the sleep timer's submenu from `parent` and clicks `text` in it.
  void choose(QMenu* parent, const QString& text) {
    ASSERT_NE(parent, nullptr);
    QTest::mouseClick(parent, Qt::LeftButton, {},
                      parent->actionGeometry(sleepMenu()->menuAction()).center());
    ASSERT_TRUE(waitFor([&] { return sleepMenu()->isVisible(); }, 5000));
    QAction* a = choice(text);
    ASSERT_NE(a, nullptr);
    QTest::mouseClick(sleepMenu(), Qt::LeftButton, {}, sleepMenu()->actionGeometry(a).center());
    ASSERT_TRUE(waitFor([&] { return !parent->isVisible(); }, 5000));
  }
  QString trayToolTip() const {
    return menu->statusItemView() ? menu->statusItemView()->toolTip() : QString();
  }
  float playerVolume() const {
    auto player = controller->streamer();
    return player ? player->volume() : -1.0f;
  }
};

TEST_F(SleepTimerWindow, CountsDownFadesOutStopsAndEndsWhenStoppedByHand) {
  clickStation("Alpha Radio");
  ASSERT_TRUE(waitFor([&] { return status().endsWith(QLatin1String("playing now")); }, 30000))
      << qPrintable(status());

  // From the tray's menu: half an hour, shown in the status line, the
  // menu itself and the tray's tooltip.
  choose(openTrayMenu(), QStringLiteral("30 Minutes"));
  ASSERT_TRUE(session().sleepTimer().isActive());
  EXPECT_EQ(session().sleepTimer().remainingSeconds(), 30 * 60);
  EXPECT_TRUE(status().endsWith(QStringLiteral("playing now · sleep timer 30:00")))
      << qPrintable(status());
  advance(61'000);
  EXPECT_TRUE(status().endsWith(QLatin1String("sleep timer 28:59"))) << qPrintable(status());
  EXPECT_TRUE(choice(QStringLiteral("30 Minutes"))->isChecked());
  EXPECT_FALSE(choice(QStringLiteral("Off"))->isChecked());
  EXPECT_TRUE(trayToolTip().contains(QLatin1String("Stops in 28:59"))) << qPrintable(trayToolTip());
  QTest::qWait(500);
  ASSERT_TRUE(view->grab().save(artefact("sleep-timer.png")));

  // The panel says it too.
  clickTrayIcon(1);
  PanelController* panel = menu->panelController();
  ASSERT_TRUE(waitFor([&] { return panel->window() && panel->window()->isVisible(); }, 5000));
  const auto panelStatus = [&] { return panel->stationLabel()->styledText().plainText(); };
  EXPECT_TRUE(panelStatus().endsWith(QLatin1String("sleep timer 28:59")))
      << qPrintable(panelStatus());
  advance(1'000);
  EXPECT_TRUE(panelStatus().endsWith(QLatin1String("sleep timer 28:58")))
      << qPrintable(panelStatus());
  QTest::keyClick(panel->window(), Qt::Key_Escape);

  // From the window's menu, a time of one's own starts the count over.
  QApplication::setActiveWindow(view);
  QAction* appMenu = view->menuBar->actions().value(0);
  ASSERT_TRUE(appMenu && appMenu->menu());
  QTest::mouseClick(view->menuBar, Qt::LeftButton, {},
                    view->menuBar->actionGeometry(appMenu).center());
  ASSERT_TRUE(waitFor([&] { return appMenu->menu()->isVisible(); }, 5000));
  choose(appMenu->menu(), QStringLiteral("Other Time…"));
  ASSERT_TRUE(waitFor([&] { return sleepMenu()->otherTimeDialog(); }, 5000));
  QInputDialog* ask = sleepMenu()->otherTimeDialog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ask));
  QApplication::setActiveWindow(ask);
  auto* field = ask->findChild<QSpinBox*>();
  ASSERT_NE(field, nullptr);
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("2"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return !sleepMenu()->otherTimeDialog(); }, 5000));
  EXPECT_EQ(session().sleepTimer().remainingSeconds(), 120);
  EXPECT_TRUE(choice(QStringLiteral("Other Time…"))->isChecked());
  EXPECT_TRUE(status().endsWith(QLatin1String("sleep timer 2:00"))) << qPrintable(status());

  // The last 30 s fade it out; then it stops, and the next play is as loud
  // as the listener left it.
  const float volume = float(session().volume());
  EXPECT_FLOAT_EQ(playerVolume(), volume);
  advance(105'000);  // 15 s remain
  EXPECT_NEAR(playerVolume(), volume * 0.125f, 0.005f);
  EXPECT_TRUE(session().isPlaying());
  advance(15'000);
  ASSERT_TRUE(waitFor([&] { return session().state() == Session::State::Stopped; }, 10000));
  EXPECT_FALSE(session().sleepTimer().isActive());
  EXPECT_FALSE(status().contains(QLatin1String("sleep timer"))) << qPrintable(status());
  EXPECT_TRUE(choice(QStringLiteral("Off"))->isChecked());
  EXPECT_FLOAT_EQ(float(session().volume()), volume);
  QTest::mouseClick(view->btnPlay, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return status().endsWith(QLatin1String("playing now")); }, 30000))
      << qPrintable(status());
  EXPECT_FLOAT_EQ(playerVolume(), volume);

  // Stopping by hand ends a count; nothing stops later.
  choose(openTrayMenu(), QStringLiteral("15 Minutes"));
  ASSERT_TRUE(session().sleepTimer().isActive());
  QTest::mouseClick(view->btnPlay, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !session().isPlaying(); }));
  EXPECT_FALSE(session().sleepTimer().isActive());
  EXPECT_FALSE(trayToolTip().contains(QLatin1String("Stops in")));
}

}  // namespace
