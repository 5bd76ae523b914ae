// The main window's custom controls and images, drawn and clicked under Xvfb.
#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include "UrlRecorder.h"
#include "directory/StationObject.h"
#include "ui/Controls.h"
#include "ui/DescriptionPopover.h"
#include "ui/Images.h"
#include "ui/Ink.h"
#include "ui/StyledTextLabel.h"
#include "ui/TableViews.h"

using namespace velmora;
using velmora::test::UrlRecorder;

namespace {

// Shows the widget and gives it the active window, without which setFocus would not bring it the
// keyboard focus. ASSERT_TRUE leaves only this helper: a window that is not exposed marks the test
// as failed, but the caller's next lines still run.
void settle(QWidget* w) {
  w->show();
  // No window manager runs on the test display to make it active.
  QApplication::setActiveWindow(w);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  // Lets the events that follow the first exposure be handled before the test looks at the widget.
  QTest::qWait(50);
}

// grab() paints the widget anew into a pixmap, so the colour reflects its present state even if no
// paint event has come since the last change.
QColor pixel(QWidget* w, QPoint p) { return w->grab().toImage().pixelColor(p); }

// Compares channel by channel and ignores alpha. With the default tolerance a red of 200 matches
// 208 but not 209.
bool near(const QColor& a, const QColor& b, int tolerance = 8) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(Images, EveryNamedImageRendersSharpAtAnyScale) {
  const char* names[] = {"play",
                         "play_pressed",
                         "pause",
                         "pause_pressed",
                         "heart_on",
                         "heart_on_pressed",
                         "heart_off",
                         "heart_off_pressed",
                         "icon_heart",
                         "cover_default",
                         "settings",
                         "settings_pressed",
                         "website",
                         "website_pressed",
                         "sound-line_grey",
                         "volume_low",
                         "volume_high",
                         "search",
                         "iconVLMenuBarPlayN",
                         "iconVLMenuBarPlayH",
                         "iconVLMenuBarPauseN",
                         "iconVLMenuBarPauseH",
                         "velmora",
                         "velmora-symbolic"};
  for (const char* name : names) {
    const QString n = QLatin1String(name);
    ASSERT_TRUE(images::exists(n)) << name;
    const QSize natural = images::naturalSize(n);
    for (qreal scale : {1.0, 2.0}) {
      const QPixmap p = images::pixmap(n, {}, scale);
      // The size counts device pixels: an image of 20 by 20 must come out as 40 by 40 at scale 2.
      // The ratio checked next keeps it at 20 by 20 on the screen.
      EXPECT_EQ(p.size(), natural * scale) << name << " at " << scale;
      EXPECT_EQ(p.devicePixelRatio(), scale);
      // Something is drawn: not every pixel transparent.
      const QImage img = p.toImage();
      // One pixel with any opacity is enough, and both loops stop at the first one found.
      bool drawn = false;
      for (int y = 0; y < img.height() && !drawn; ++y)
        for (int x = 0; x < img.width() && !drawn; ++x) drawn = img.pixelColor(x, y).alpha() > 0;
      EXPECT_TRUE(drawn) << name;
    }
  }
  EXPECT_FALSE(images::exists(QStringLiteral("no-such-image")));
  EXPECT_TRUE(images::pixmap(QStringLiteral("no-such-image")).isNull());
}

TEST(VolumeSlider, TrackPiecesFollowTheDesignGeometry) {
  // A bar 20 high and a track 5 high: (20 - 5) / 2 = 7.5 rounds to 8, less 3.
  auto [left, right] =
      VolumeSlider::trackRects(QRectF(10, 0, 200, 20), QRectF(50, 0, 20, 20), 5, false);
  // The left piece spans 14 to 76 and the right one 62 to 195, so the two overlap by 14.
  EXPECT_EQ(left, QRectF(14, 5, 62, 5));
  EXPECT_EQ(right, QRectF(62, 5, 200 - 5 - 62, 5));
  // Tick marks: one higher and one wider.
  std::tie(left, right) =
      VolumeSlider::trackRects(QRectF(10, 0, 200, 20), QRectF(50, 0, 20, 20), 5, true);
  // One less than the 5 above, as y grows downwards.
  EXPECT_EQ(left.y(), 4);
  // 200 + 1 - 5 - 62 = 134, against 133 without tick marks.
  EXPECT_EQ(right.width(), 200 + 1 - 5 - 62);
  // A bar no taller than the image is not centred.
  std::tie(left, right) =
      VolumeSlider::trackRects(QRectF(0, 10, 100, 4), QRectF(0, 0, 20, 4), 5, false);
  // With no centring, the bar's top of 10 less the same 3 gives 7.
  EXPECT_EQ(left.y(), 7);
}

TEST(VolumeSlider, KeysAndWheelMoveItWithinZeroToHundred) {
  VolumeSlider slider;
  settle(&slider);
  // Three steps of one from 98 would give 101, so the value has to be held at 100.
  slider.setValue(98);
  slider.setFocus();
  QTest::keyClick(&slider, Qt::Key_Right);
  QTest::keyClick(&slider, Qt::Key_Right);
  QTest::keyClick(&slider, Qt::Key_Right);
  EXPECT_EQ(slider.value(), 100);
  QTest::keyClick(&slider, Qt::Key_Home);
  EXPECT_EQ(slider.value(), 0);
}

TEST(ColorGradientView, EqualOrMissingEndingColourFillsPlainlyElseTopToBottom) {
  ColorGradientView view;
  view.resize(60, 40);
  settle(&view);
  view.setStartingColor(QColor(200, 40, 40));
  // Without an ending colour the starting one must fill the whole view, so a row near the top and
  // one near the bottom are sampled.
  view.setEndingColor(std::nullopt);
  view.update();
  EXPECT_TRUE(near(pixel(&view, {30, 1}), QColor(200, 40, 40)));
  EXPECT_TRUE(near(pixel(&view, {30, 38}), QColor(200, 40, 40)));
  view.setEndingColor(QColor(200, 40, 40));
  EXPECT_TRUE(near(pixel(&view, {30, 38}), QColor(200, 40, 40)));

  // 0.85 of 255 is 216.75, which rounds to 217, and 0.6 of 255 is 153: the two values expected
  // below.
  view.setStartingColor(QColor::fromRgbF(0.85f, 0.85f, 0.85f));
  view.setEndingColor(QColor::fromRgbF(0.6f, 0.6f, 0.6f));
  // At 270 degrees the starting colour is at the top. The colours are 64 apart over 40 rows, under
  // 2 a row, so the first and last rows stay well within the tolerance of 6.
  view.setAngle(270);
  EXPECT_TRUE(near(pixel(&view, {30, 0}), QColor(217, 217, 217), 6));
  EXPECT_TRUE(near(pixel(&view, {30, 39}), QColor(153, 153, 153), 6));
  // 0 degrees runs from left to right.
  const auto [from, to] = ColorGradientView::gradientLine(QRectF(0, 0, 60, 40), 0);
  // The line joins the middles of the left and right edges: half the height of 40 is 20.
  EXPECT_EQ(from, QPointF(0, 20));
  EXPECT_EQ(to, QPointF(60, 20));
}

TEST(ClickableImageView, ClickSendsOnceOnReleaseEvenOutsideAndOnlyWhenClickable) {
  QWidget top;
  top.resize(200, 200);
  auto* image = new ClickableImageView(&top);
  image->setGeometry(10, 10, 50, 50);
  settle(&top);
  // Connected before the first click, so the count of 0 shows that no signal was sent while the
  // view was not clickable.
  QSignalSpy clicked(image, &ClickableImageView::clicked);
  QTest::mouseClick(image, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 0) << "not clickable yet";
  image->setClickable(true);
  QTest::mousePress(image, Qt::LeftButton, {}, QPoint(25, 25));
  EXPECT_EQ(clicked.count(), 0) << "nothing on the press";
  // The release is sent to the image itself although the point lies beyond its 50 by 50 area, as
  // Qt does for a widget that took the press.
  QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(150, 150));  // outside the image
  EXPECT_EQ(clicked.count(), 1);
}

// A window with a line edit above a table of six rows and two columns. Two views in one window let
// a test move the focus away from the table while the window stays active.
struct TableFixture : testing::Test {
  QWidget top;
  // Like the table, a child of `top`, which deletes it.
  QLineEdit* other = nullptr;
  MainTableView* table = nullptr;
  QStandardItemModel model{6, 2};

  void SetUp() override {
    top.resize(400, 300);
    other = new QLineEdit(&top);
    other->setGeometry(0, 0, 400, 24);
    table = new MainTableView(&top);
    table->setGeometry(0, 30, 400, 270);
    for (int r = 0; r < 6; ++r) {
      // Rows read "Station A" to "Station F", so only the last letter tells them apart. The model
      // owns the items it is given.
      model.setItem(r, 0, new QStandardItem(QStringLiteral("Station %1").arg(QChar(u'A' + r))));
      model.setItem(r, 1, new QStandardItem(QStringLiteral("x")));
    }
    table->setModel(&model);
    // Comes last, so the table has its rows and geometry on screen before a test asks for row
    // positions.
    settle(&top);
  }
  // The vertical middle of the row in the viewport's coordinates, which is where mouse events for
  // a table go.
  QPoint rowPoint(int row, int x = 50) const {
    return QPoint(x, table->rowViewportPosition(row) + table->rowHeight(row) / 2);
  }
  // Straight to the table, as the windowing system delivers a move: what
  // the table makes of moves is under test, not how the test display makes them.
  void moveTo(QPoint p) {
    // No button is down, so this is a hover and not a drag.
    QMouseEvent move(QEvent::MouseMove, p, table->viewport()->mapToGlobal(p), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // sendEvent returns after the event has been handled, so a test can read the hover state at
    // once.
    QApplication::sendEvent(table->viewport(), &move);
  }
};

TEST_F(TableFixture, SelectedRowIsTealWhileTheTableHasTheFocusElseGrey) {
  table->selectRow(1);
  table->setFocus();
  QTest::qWait(50);
  // rowPoint counts from the viewport but grab() below takes the whole table, frame and header
  // included, hence the added offset.
  const QPoint p = rowPoint(1, 50) + table->viewport()->pos();
  const auto [activeTop, activeBottom] = MainTableView::selectionColors(true);
  QColor c = table->grab().toImage().pixelColor(p);
  // The sample comes from the middle of the row, so a match with either the top or the bottom
  // colour is accepted.
  EXPECT_TRUE(near(c, activeTop, 12) || near(c, activeBottom, 12)) << c.name().toStdString();

  other->setFocus();  // same window, another view has the focus
  QTest::qWait(50);
  // The static call gives the colours for the unfocused state, so the test follows the design if
  // those colours change.
  const auto [inactiveTop, inactiveBottom] = MainTableView::selectionColors(false);
  c = table->grab().toImage().pixelColor(p);
  EXPECT_TRUE(near(c, inactiveTop, 25) || near(c, inactiveBottom, 25)) << c.name().toStdString();
}

TEST_F(TableFixture, HoverRedrawsOnlyWhenTheRowChangesAndReadsMinusOneOutside) {
  // Keeps the focus out of the test, so that only the tracking of rows is at work.
  table->setTakesFocusOnHover(false);
  moveTo(rowPoint(0));
  // Taken after the first move, so that entering row 0 is not counted.
  const int start = table->hoverRedraws();
  EXPECT_EQ(table->mouseOverRow(), 0);
  moveTo(rowPoint(0, 120));  // same row
  EXPECT_EQ(table->hoverRedraws(), start);
  moveTo(rowPoint(1));
  EXPECT_EQ(table->mouseOverRow(), 1);
  EXPECT_EQ(table->hoverRedraws(), start + 2) << "the row left and the row entered";
  // A leave event carries no position; the table has to forget its row on the event alone.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(table->viewport(), &leave);
  EXPECT_EQ(table->mouseOverRow(), -1);
}

TEST_F(TableFixture, PointerEnteringAHoverTableTakesTheFocusUnlessToldNot) {
  other->setFocus();
  QEvent enter(QEvent::Enter);
  // The refusing case goes first, while the line edit still has the focus; the second case then
  // takes it away with the same event.
  table->setTakesFocusOnHover(false);
  QApplication::sendEvent(table->viewport(), &enter);
  EXPECT_TRUE(other->hasFocus());
  table->setTakesFocusOnHover(true);
  QApplication::sendEvent(table->viewport(), &enter);
  EXPECT_TRUE(table->hasFocus());
}

TEST_F(TableFixture, TypeAheadFindsByTheFirstColumnAndEnterActivates) {
  table->setFocus();
  // Puts the cursor in the second column, where every cell reads "x", without selecting anything.
  // A search in the cursor's column would find no "Station D".
  table->selectionModel()->setCurrentIndex(model.index(0, 1), QItemSelectionModel::NoUpdate);
  // All six names share "Station ", so the row is settled only by the final letter: D is row 3.
  QTest::keyClicks(table, QStringLiteral("Station D"));  // the blank belongs to the name
  EXPECT_EQ(table->currentIndex().row(), 3);
  // The found row must be selected as well as current.
  EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), 3);
  QSignalSpy activated(table, &MainTableView::rowActivated);
  QTest::keyClick(table, Qt::Key_Return);
  // Until this interval has passed, a blank would still continue the typed name. After it, Space
  // activates the row, which with Return makes the two signals counted below.
  QTest::qWait(QApplication::keyboardInputInterval() + 50);  // typing is over
  QTest::keyClick(table, Qt::Key_Space);
  ASSERT_EQ(activated.count(), 2);
  EXPECT_EQ(activated.at(0).at(0).toInt(), 3);
}

TEST(Ink, FixedColoursStayOnLightAndBecomeLegibleOnDark) {
  const QColor light(Qt::white), dark(35, 35, 35);
  const QColor colours[] = {QColor::fromRgbF(0.267f, 0.267f, 0.267f), Qt::black,
                            QColor::fromRgbF(0.11f, 0.30f, 0.36f),
                            QColor::fromRgbF(0.80f, 0.0f, 0.0f)};
  for (const QColor& c : colours) {
    // On white the colour must come back exactly as it was, not merely close.
    EXPECT_EQ(ink::legible(c, light), c);
    const QColor on = ink::legible(c, dark);
    // The adjusted colour is measured against the dark background, whatever way legible() reached
    // it.
    EXPECT_GE(ink::contrast(on, dark), 4.5) << c.name().toStdString();
    // hslHue() is -1 for colours without a hue, here the grey and the black, so only the other two
    // are compared.
    if (c.hslHue() >= 0) {
      EXPECT_NEAR(on.hslHue(), c.hslHue(), 3) << "keeps its hue";
    }
  }
}

TEST(StyledTextLabel, DrawsItsRunsAndReadsAsPlainTextToScreenReaders) {
  StyledTextLabel label;
  label.resize(300, 24);
  StyledText t;
  // The two trailing blanks belong to the run and must survive in the plain text below.
  t.append(QStringLiteral("88.3  "), QFont(QStringLiteral("DejaVu Sans"), 9, QFont::Bold));
  t.append(QStringLiteral("Folk "));
  // No font is given for this run, only a colour.
  t.append(QStringLiteral("playing now"), std::nullopt, QColor(255, 0, 0));
  label.setStyledText(t);
  settle(&label);
  EXPECT_EQ(label.text(), QStringLiteral("88.3  Folk playing now"));
  // The status run is drawn in its own colour.
  const QImage img = label.grab().toImage();
  bool red = false;
  for (int x = 0; x < img.width() && !red; ++x)
    for (int y = 0; y < img.height() && !red; ++y) {
      const QColor c = img.pixelColor(x, y);
      // Bounds rather than an exact match, because smoothed letter edges blend red with the
      // background.
      red = c.red() > 180 && c.green() < 90 && c.blue() < 90;
    }
  EXPECT_TRUE(red);
}

TEST(DescriptionPopup, ShowsWhatTheStationHasAndOpensOnlyWebAddresses) {
  UrlRecorder urls;
  // file and smb are caught too, so that if the popup did open such an address it would be
  // recorded and fail the case.
  for (const char* scheme : {"http", "https", "file", "smb"})
    QDesktopServices::setUrlHandler(QLatin1String(scheme), &urls, "open");
  // In the texts nullptr becomes a null QString and "" an empty one; the cases use both to mean
  // that the station lacks the item.
  struct Case {
    const char* what;
    const char* website;
    const char* twitter;
    const char* full;
    const char* genre;
    // The description expected: the full one, else the genre, else nothing.
    const char* shown;
    // Whether the button is shown says nothing about opening: the file and smb cases show it, yet
    // `opened` is empty.
    bool websiteButton, socialButton;
    const char* opened;  // by the website button; empty: nothing
  } cases[] = {
      {"a full description and both links", "https://radio.example/", "handle", "Long text.", "Pop",
       "Long text.", true, true, "https://radio.example/"},
      {"the genre when there is no full description", "http://radio.example/x?a=1&b", nullptr,
       nullptr, "Jazz", "Jazz", true, false, "http://radio.example/x?a=1&b"},
      {"a local file from the directory opens nothing", "file:///etc/passwd", "", nullptr, "News",
       "News", true, false, ""},
      {"another handler opens nothing", "smb://host/share", nullptr, nullptr, "News", "News", true,
       false, ""},
      {"no links, no buttons", "", "", nullptr, nullptr, "", false, false, ""},
  };
  for (const Case& c : cases) {
    auto station = std::make_shared<StationObject>();
    station->mainText = QStringLiteral("Station");
    station->websiteUrl = c.website ? QString::fromUtf8(c.website) : QString();
    station->twitter = c.twitter ? QString::fromUtf8(c.twitter) : QString();
    station->fullDescription = c.full ? QString::fromUtf8(c.full) : QString();
    station->stationGenre = c.genre ? QString::fromUtf8(c.genre) : QString();
    DescriptionPopupController popup(station, QStringLiteral("social.example"));
    // The caller owns the view, and it is deleted before the popup that made it.
    std::unique_ptr<QWidget> view(popup.loadView());
    EXPECT_EQ(popup.lblStationName()->text(), QStringLiteral("Station")) << c.what;
    EXPECT_EQ(popup.txtDescription()->toPlainText(), QString::fromUtf8(c.shown)) << c.what;
    // The view is not shown, so isVisible() would be false for every button; isHidden() tells only
    // whether the button itself was hidden.
    EXPECT_EQ(!popup.btnViewWebsite()->isHidden(), c.websiteButton) << c.what;
    EXPECT_EQ(!popup.btnViewTwitter()->isHidden(), c.socialButton) << c.what;
    // Without this, a case that opens nothing would read the address left by the one before.
    urls.opened.clear();
    popup.viewWebsitePressed();
    // value(0) on an empty list is an empty QUrl, whose text equals the "" of the cases that open
    // nothing.
    EXPECT_EQ(urls.opened.value(0).toString(), QString::fromUtf8(c.opened)) << c.what;
    if (c.socialButton) {
      urls.opened.clear();
      popup.viewTwitterPressed();
      // The host comes from the constructor and the last part from the station's handle.
      EXPECT_EQ(urls.opened.value(0), QUrl(QStringLiteral("http://social.example/handle")));
    }
  }
  // Without a configured social host there is no page to open.
  EXPECT_FALSE(DescriptionPopupController::socialPageUrl(QString(), QStringLiteral("h")).isValid());
  // Handlers hold for the whole process, while the recorder ends with this test.
  for (const char* scheme : {"http", "https", "file", "smb"})
    QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

TEST(Hyperlink, TheWholeStringLinksToTheAddressAndNothingComesOfNothing) {
  // An empty text gives an empty result even though the address is valid.
  EXPECT_TRUE(hyperlinkFromString(QString(), QUrl(QStringLiteral("https://a.example/"))).isEmpty());
  const QString link = hyperlinkFromString(QStringLiteral("Our <site>"),
                                           QUrl(QStringLiteral("https://a.example/x?y=1&z=2")));
  // The '&' between the query items has to be written as &amp; inside the attribute.
  EXPECT_TRUE(link.contains(QStringLiteral("href=\"https://a.example/x?y=1&amp;z=2\"")))
      << qPrintable(link);
  // Unescaped, "<site>" would be taken for a tag and vanish from the text.
  EXPECT_TRUE(link.contains(QStringLiteral(">Our &lt;site&gt;</a>"))) << qPrintable(link);
  EXPECT_TRUE(link.contains(QStringLiteral("underline")));
}

}  // namespace
