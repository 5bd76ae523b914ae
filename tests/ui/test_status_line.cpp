// The one-line station status of the main window and the tray panel:
// composition, and shortening to the field's width, in a fixed font.
#include <QApplication>
#include <QFontDatabase>

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "directory/StationObject.h"
#include "ui/StatusLine.h"

using namespace velmora;
using namespace velmora::statusline;

namespace {

// Checks how a station's status line is composed and then shortened to the width of its field.
// compose() builds the styled runs for one variant with a given number of units cut from the
// description, and fitted() settles on a cut for which the line and its margin go into the field.
// The fixture fixes the application font first and takes the measuring font from it, so widths are
// computed in the same font the lines are fitted in. The tests compare plain text, and runs where
// font or colour matters.
struct StatusLineTest : testing::Test {
  QFont field;
  Fonts fonts;
  void SetUp() override {
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    field = QApplication::font();
    fonts = Fonts::system();
  }
  // A null pointer leaves the field a null QString, while "" gives an empty one that is not null.
  // The last test depends on the difference: an empty description still counts as present, a null
  // one does not.
  static StationObject station(const char* name, const char* frequency, const char* desc) {
    StationObject s;
    s.mainText = name ? QString::fromUtf8(name) : QString();
    s.frequency = frequency ? QString::fromUtf8(frequency) : QString();
    s.desc = desc ? QString::fromUtf8(desc) : QString();
    return s;
  }
  // The field width at which `line` is exactly at the limit.
  qreal widthFor(Variant v, const StyledText& line) const {
    return line.width(field) + (v == Variant::Window ? 90 : 40);
  }
};

TEST_F(StatusLineTest, WindowLineIsFrequencyDescriptionThenColouredStatus) {
  const StationObject s = station("Sunrise FM", "101.2", "Warm chords");
  const StyledText line =
      compose(Variant::Window, s, QStringLiteral("playing now"), playingColor(), 0, fonts);
  // Fatal, because the lines below index the runs and would read past the end of a shorter list.
  ASSERT_EQ(line.runs().size(), 4);
  EXPECT_EQ(line.runs()[0], (StyledRun{QStringLiteral("101.2  "), fonts.windowFrequency, {}}));
  EXPECT_TRUE(line.runs()[0].font->bold());
  EXPECT_EQ(line.runs()[1], (StyledRun{QStringLiteral("Warm chords "), {}, {}}));
  // The separator is a run of its own, without the status colour. The description brings its own
  // trailing space, hence the space before the comma in the joined text.
  EXPECT_EQ(line.runs()[2], (StyledRun{QStringLiteral(", "), {}, {}}));
  EXPECT_EQ(line.runs()[3], (StyledRun{QStringLiteral("playing now"), {}, playingColor()}));
  EXPECT_EQ(line.plainText(), QStringLiteral("101.2  Warm chords , playing now"));
}

TEST_F(StatusLineTest, PanelLineStartsWithTheNameAndSkipsAFrequencyTheNameShows) {
  struct Case {
    const char* name;
    const char* frequency;
    const char* status;
    const char* expected;
  } cases[] = {
      {"Radio 101.5", "101.5 FM", "playing now", "Radio 101.5 - desc , playing now"},
      {"Sunrise", "101.5 FM", "", "Sunrise - 101.5 FM  desc "},
      // Nothing of it is digits or full stops: always shown.
      {"Sunrise", "FM", "", "Sunrise - FM  desc "},
      {"Sunrise", nullptr, " buffering", "Sunrise - desc ,  buffering"},
  };
  // In the first case the name already contains "101.5", the numeric part of "101.5 FM", so the
  // frequency is left out. In the last case the status brings its own leading space, which is kept
  // after the separator's and gives two.
  for (const Case& c : cases) {
    const StationObject s = station(c.name, c.frequency, "desc");
    const StyledText line =
        compose(Variant::Panel, s, QString::fromUtf8(c.status), playingColor(), 0, fonts);
    EXPECT_EQ(line.plainText(), QString::fromUtf8(c.expected)) << c.name << " " << c.frequency;
    EXPECT_EQ(line.runs()[0].font, fonts.panelName);
  }
}

TEST_F(StatusLineTest, ShortensTheDescriptionThreeCharactersAtATimeUntilItFits) {
  struct Case {
    const char* what;
    Variant variant;
    const char* frequency;
    const char* desc;
    const char* status;
    // The field is as wide as this line needs, plus `slack` pixels.
    const char* fitsLine;
    // Zero puts the line exactly at the limit, where it must stay uncut. Half a pixel less is
    // already enough to force a cut.
    qreal slack;
    const char* expected;
  } cases[] = {
      {"fits uncut", Variant::Window, "94.7", "abcdefghij", "", "94.7  abcdefghij ", 0,
       "94.7  abcdefghij "},
      {"one pixel short: cut 3", Variant::Window, nullptr, "abcdefghij", "", "abcdefghij ", -1,
       "abcdefg... "},
      {"room for the first cut only", Variant::Window, nullptr, "abcdefghij", "connecting",
       "abcdefg... , connecting", 0, "abcdefg... , connecting"},
      {"two characters are never cut", Variant::Window, nullptr, "ab", "connecting", "", 0,
       "ab , connecting"},
      {"three can be cut to nothing", Variant::Window, nullptr, "abc", "", "", 0, "... "},
      {"no description: never shortened", Variant::Window, "101.2 MHz", nullptr, "playing now", "",
       0, "101.2 MHz  , playing now"},
      {"panel margin is 40", Variant::Panel, nullptr, "abcdefghij", "", "N - abcdefghij ", 0,
       "N - abcdefghij "},
      {"panel cut", Variant::Panel, nullptr, "abcdefghij", "", "N - abcdefghij ", -0.5,
       "N - abcdefg... "},
  };
  for (const Case& c : cases) {
    const StationObject s = station("N", c.frequency, c.desc);
    const QString status = QString::fromUtf8(c.status);
    // Stays 0 for cases without a fitsLine: nothing fits such a field, so the description is cut
    // as far as the rules allow.
    qreal width = 0;
    if (*c.fitsLine) {
      StyledText probe;
      // Measured the way the line is built: find the composition with that text.
      for (int cut = 0; cut <= 12; ++cut) {
        // Composed rather than measured as one string, since the runs can differ in font.
        // "abcdefghij " is found at cut 0 and "abcdefg... " at cut 3.
        probe = compose(c.variant, s, status, connectingColor(), cut, fonts);
        if (probe.plainText() == QString::fromUtf8(c.fitsLine)) break;
      }
      // If no cut gave the wanted text, probe holds the last attempt, and the width would be taken
      // from the wrong line.
      ASSERT_EQ(probe.plainText(), QString::fromUtf8(c.fitsLine)) << c.what;
      width = widthFor(c.variant, probe) + c.slack;
    }
    const StyledText line = fitted(c.variant, s, status, connectingColor(), 0, width, field, fonts);
    EXPECT_EQ(line.plainText(), QString::fromUtf8(c.expected)) << c.what;
  }
}

TEST_F(StatusLineTest, WithoutAFieldTheDescriptionIsCutAsFarAsTheStepsGo) {
  const StationObject s = station("N", nullptr, "abcdefgh");  // 8: cuts 3, 6; 9 is too many
  const StyledText line =
      fitted(Variant::Window, s, QString(), connectingColor(), 0, std::nullopt, field, fonts);
  EXPECT_EQ(line.plainText(), QStringLiteral("ab... "));
}

TEST_F(StatusLineTest, ACutNeverSplitsACharacterOfTwoUnits) {
  // "abcd" then a note outside the basic plane (two UTF-16 units): a cut of
  // 3 units would leave half of it.
  StationObject s = station("N", nullptr, nullptr);
  s.desc = QStringLiteral("abcd") + QString::fromUcs4(U"\U0001D11E") + QStringLiteral("xy");
  // The description has 8 units, and cutting 3 leaves 5, the fifth being the first half of the
  // note. That half has to go too, so 4 remain.
  const StyledText line = compose(Variant::Window, s, QString(), connectingColor(), 3, fonts);
  EXPECT_EQ(line.plainText(), QStringLiteral("abcd... "));
  for (const QChar c : line.plainText()) EXPECT_FALSE(c.isSurrogate());
}

TEST_F(StatusLineTest, EmptyStatusAddsNoSeparatorAndEmptyDescriptionCountsAsPresent) {
  // Three spaces are expected after 88.3: two from the frequency and one that follows the empty
  // description.
  const StationObject s = station("N", "88.3", "");
  EXPECT_EQ(compose(Variant::Window, s, QString(), connectingColor(), 0, fonts).plainText(),
            QStringLiteral("88.3   "));
  // With neither frequency nor description nothing precedes the status, so it gets no separator.
  // The window line does not fall back on the name "N".
  const StationObject bare = station("N", nullptr, nullptr);
  EXPECT_EQ(
      compose(Variant::Window, bare, QStringLiteral("connecting"), connectingColor(), 0, fonts)
          .plainText(),
      QStringLiteral("connecting"));
}

}  // namespace
