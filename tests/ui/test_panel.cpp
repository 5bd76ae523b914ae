// The tray's drop-down panel: where it goes on screens with the tray on any
// edge, what it shows for each playback state, and what closes it.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "HttpTestServer.h"
#include "Wait.h"
#include "app/PanelController.h"
#include "ui/Controls.h"
#include "ui/StyledTextLabel.h"

using namespace velmora;

namespace {

// Checks where the panel is placed, what it shows and how it closes, and how it loads a cover.
// Placement is tested as plain arithmetic on made-up screens, the rest on a PanelController.
// Delegate plays the application's part: it hands over the icon's rectangle and records what the
// panel reports, so a test can read presses and icons after each step. It is declared before the
// panel, which keeps a pointer to it and so has to be destroyed first.
struct Delegate : PanelControllerDelegate {
  QRect status;
  int presses = 0;
  std::vector<bool> icons;
  QRect statusRectForPanelController(PanelController*) override { return status; }
  void panelPlayPausePressed() override { ++presses; }
  void changeStatusItem(bool playing) override { icons.push_back(playing); }
};

}  // namespace

TEST(PanelPlacement, HangsFromTheIconAndStaysOnTheScreen) {
  const QRect screen(0, 0, 1920, 1080);
  const QRect withTopBar(0, 28, 1920, 1052);
  const QRect withBottomBar(0, 0, 1920, 1040);
  const QRect secondScreen(1920, 0, 1280, 1024);
  // The frame is centred on the icon, then kept 8 px from the sides; the arrow still points at the
  // icon but stays 13 px from the frame's ends. Near the right edge the icon's middle is 1798 + 11
  // = 1809, the frame starts at 1920 - 8 - 565 = 1347 and the arrow sits at 462. On the low side
  // bar 1906 - 1347 = 559 is cut to 565 - 13 = 552. With the arrow down, the frame ends at the
  // icon's top or the usable area's bottom, whichever is higher: 1040 - 60 = 980, but 1000 - 60 =
  // 940.
  const struct {
    const char* name;
    QRect icon;
    QRect available;
    QRect frame;
    int arrowX;
    bool arrowDown;
  } cases[] = {
      {"top bar, middle", QRect(949, 2, 22, 24), withTopBar, QRect(678, 28, 565, 60), 282, false},
      {"top bar, 100 px from the right edge", QRect(1798, 2, 22, 24), withTopBar,
       QRect(1347, 28, 565, 60), 462, false},
      {"top bar, at the left edge", QRect(4, 2, 22, 24), withTopBar, QRect(8, 28, 565, 60), 13,
       false},
      {"bottom bar: the panel stands above, the arrow below", QRect(1700, 1048, 24, 24),
       withBottomBar, QRect(1347, 980, 565, 60), 365, true},
      {"second screen, bottom left", QRect(1930, 1000, 22, 22), secondScreen,
       QRect(1928, 940, 565, 60), 13, true},
      {"a click point on a side bar, low", QRect(1895, 700, 22, 22), screen,
       QRect(1347, 640, 565, 60), 552, true},
  };
  for (const auto& c : cases) {
    const PanelPlacement p = placePanel(c.icon, c.available);
    EXPECT_EQ(p.frame, c.frame) << c.name;
    EXPECT_EQ(p.arrowX, c.arrowX) << c.name;
    EXPECT_EQ(p.arrowDown, c.arrowDown) << c.name;
    EXPECT_TRUE(c.available.contains(p.frame)) << c.name << ": off the screen";
  }
}

TEST(PanelTest, ShowsEachStateAndClosesOnEscape) {
  Delegate d;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The icon's middle lies about 139 px from the right edge, less than half the panel's 565 px, so
  // the panel must be pushed left to pass the containment check below.
  d.status = QRect(screen.right() - 150, screen.top(), 22, 22);
  PanelController panel(&d);
  EXPECT_FALSE(panel.playButton()->isEnabled());
  EXPECT_TRUE(panel.stationLabel()->text().contains(QLatin1String("To begin")));
  panel.setStationInfo(nullptr, 3, false);
  EXPECT_TRUE(d.icons.empty()) << "no station changes nothing";

  auto station = std::make_shared<StationObject>();
  station->mainText = QStringLiteral("Harbour FM");
  // One panel goes through these in turn and ends stopped, so the later check that the button is
  // enabled holds for a chosen station that is not playing. A null status means no wording is
  // checked.
  const struct {
    int32_t state;
    bool buffering;
    const char* status;
    const char* image;
    bool playing;
  } cases[] = {
      {3, false, "playing now", "pause", true},
      {2, true, "buffering", "pause", true},
      {6, true, "connecting", "pause", true},
      {0, false, nullptr, "play", false},
  };
  for (const auto& c : cases) {
    panel.setStationInfo(station, c.state, c.buffering);
    EXPECT_EQ(panel.playButton()->image(), QLatin1String(c.image)) << c.state;
    EXPECT_EQ(d.icons.back(), c.playing) << c.state;
    const QString shown = panel.stationLabel()->styledText().plainText();
    EXPECT_TRUE(shown.contains(QLatin1String("Harbour FM"))) << qPrintable(shown);
    if (c.status) {
      EXPECT_TRUE(shown.contains(QLatin1String(c.status))) << qPrintable(shown);
    }
  }
  EXPECT_TRUE(panel.playButton()->isEnabled());

  // Attached only now, so it counts one change for opening and one for Escape.
  QSignalSpy changes(&panel, &PanelController::hasActivePanelChanged);
  panel.setHasActivePanel(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.window()));
  QTest::qWait(PanelController::kOpenMs + 100);
  EXPECT_EQ(panel.window()->geometry().size(), QSize(565, 60));
  EXPECT_TRUE(screen.contains(panel.window()->geometry()));
  QTest::mouseClick(panel.playButton(), Qt::LeftButton);
  EXPECT_EQ(d.presses, 1);
  QTest::keyClick(panel.window(), Qt::Key_Escape);
  EXPECT_FALSE(panel.hasActivePanel());
  // Hidden once its closing has run; a loaded machine may fire that late.
  EXPECT_TRUE(test::waitFor([&] { return !panel.window()->isVisible(); },
                            PanelController::kHideAfterMs + 2000));
  EXPECT_EQ(changes.count(), 2);
}

// Every state of a play (connecting, buffering, each round of a reconnect)
// reaches the panel; a slow cover still arrives, and is not reset to the
// default at each one.
TEST(PanelTest, ASlowCoverArrivesThroughTheStatesOfAPlay) {
  test::HttpTestServer pages;
  QImage image(40, 40, QImage::Format_RGB32);
  // A single colour, saved as lossless PNG, lets the centre pixel be compared exactly.
  image.fill(QColor(200, 30, 160));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  pages.serve(QStringLiteral("/slow.png"), png, "image/png", 200, 700);
  Delegate d;
  PanelController panel(&d);
  auto station = std::make_shared<StationObject>();
  station->mainText = QStringLiteral("Harbour FM");
  station->thumbNail = pages.url(QStringLiteral("/slow.png"));
  // An invalid colour stands for no picture at all and never equals the cover's.
  const auto coverColor = [&] {
    const QPixmap shown = panel.coverView()->pixmap();
    return shown.isNull() ? QColor()
                          : shown.toImage().pixelColor(shown.width() / 2, shown.height() / 2);
  };
  // A state every 250 ms for three seconds; the cover takes 700 ms to come.
  int shownAt = -1;
  for (int i = 0; i < 12; ++i) {
    // Alternates playing and buffering. The 250 ms between calls is shorter than the 700 ms delay,
    // so a load begun anew at each call could not finish.
    panel.setStationInfo(station, i % 2 ? 2 : 3, i % 2 == 1);
    QTest::qWait(250);
    const bool shown = coverColor() == QColor(200, 30, 160);
    if (shown && shownAt < 0) shownAt = i;
    // Once seen, the cover has to be there in every later round too.
    if (shownAt >= 0) {
      EXPECT_TRUE(shown) << "reset to the default at state " << i;
    }
  }
  EXPECT_GE(shownAt, 0) << "restarted at each state, the cover never arrived";
  // Another station: its own cover (here none) replaces it.
  auto other = std::make_shared<StationObject>();
  other->mainText = QStringLiteral("Quay Radio");
  panel.setStationInfo(other, 3, false);
  // Either no picture or a default one passes; only the old cover fails.
  EXPECT_TRUE(test::waitFor([&] { return coverColor() != QColor(200, 30, 160); }, 3000));
}
