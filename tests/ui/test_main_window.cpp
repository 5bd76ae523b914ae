// The main window as a listener uses it, under Xvfb: real clicks and keys,
// against the real velmora-directory (behind a proxy that counts requests),
// the live test streams and a private PulseAudio whose sink is recorded.
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

#include "AudioAnalysis.h"
#include "Catalogue.h"
#include "Database.h"
#include "DirectoryServer.h"
#include "HttpTestServer.h"
#include "Launch.h"
#include "PulseServer.h"
#include "QtPrinters.h"
#include "RecordingProxy.h"
#include "TestDisplay.h"
#include "TestServices.h"
#include "UrlRecorder.h"
#include "Wait.h"
#include "app/AppDelegate.h"
#include "app/MenuController.h"
#include "app/PanelController.h"
#include "app/StatusItem.h"
#include "directory/DataStore.h"
#include "directory/LoginKeeper.h"
#include "directory/VelmoraAPIClient.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/StreamController.h"
#include "player/Streamer.h"
#include "ui/Controls.h"
#include "ui/CoverLoader.h"
#include "ui/DescriptionPopover.h"
#include "ui/Ink.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StationTableModel.h"
#include "ui/StatusLine.h"
#include "ui/StyledTextLabel.h"
#include "ui/TableViews.h"

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono;

namespace {

// Encodes a plain 40 by 40 image. PNG is lossless, so the colour passed in can be compared exactly
// after the round trip through the web server and the window's cover; a lossy format would break
// the pixel check in the covers test.
QByteArray png(const QColor& color) {
  QImage image(40, 40, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Each test gets its own directory of five stations, seeded in SetUp and reached through a
// recording proxy, so a test can check both what the window shows and what was asked of the
// service. SetUp stops short of starting the program: a test calls launch() itself, after whatever
// must be in place first, such as a stored last station, a dark palette or a stream title. The
// members are destroyed in reverse order, so the menu goes before the stream controller, and the
// proxy before the directory it forwards to.
class MainWindowTest : public testing::Test {
 protected:
  PulseServer pulse;
  const TestStreams* streams = nullptr;
  HttpTestServer pages;
  DirectoryServer directory;
  // Made in SetUp once the directory runs, because it needs the port the directory got.
  std::unique_ptr<RecordingProxy> proxy;
  std::unique_ptr<StreamController> controller;
  std::unique_ptr<MenuController> menu;
  // Borrowed from the menu controller, like the view below, and null until launch() has run.
  // Neither pointer may be used once the menu is gone.
  MainWindowController* win = nullptr;
  MainWindow* view = nullptr;
  QStringList statusTexts;  // every text the status line showed, in order

  void SetUp() override {
    // A fixed font and size keep text widths the same from one desktop to another, which matters
    // where a test fits the status line into a given window width.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    streams = streamsAndPulse(pulse);
    ASSERT_NE(streams, nullptr);
    // The covers test expects exactly this colour in the middle of the shown cover, so the two
    // must be changed together.
    pages.serve(QStringLiteral("/cover.png"), png(QColor(200, 30, 160)), "image/png");
    // The address ends in .png but the body is HTML, so a loader that goes by the name alone would
    // be caught.
    pages.serve(QStringLiteral("/not-an-image.png"), "<html>gone</html>", "text/html");
    // The seed function below captures these strings by reference, so it may run only while SetUp
    // is still on the stack, that is, within the call that starts the directory.
    const std::string mp3 = streams->stream(QStringLiteral("sine.mp3")).toStdString();
    const std::string aac = streams->stream(QStringLiteral("sine.aac")).toStdString();
    const std::string ogg = streams->stream(QStringLiteral("sine.ogg")).toStdString();
    const std::string cover = pages.url(QStringLiteral("/cover.png")).toStdString();
    const std::string notImage = pages.url(QStringLiteral("/not-an-image.png")).toStdString();
    DirectoryServer::Options o;
    o.demo = false;
    o.latestVersion = QStringLiteral("0.0.9");  // no update alert over the window
    // Fills the empty catalogue in one transaction: the stations first, then the search refresh,
    // then the commit, so that a reader of the database does not meet half of it.
    o.seed = [&](const std::string& path) {
      directory::Database db(path);
      directory::Connection& c = db.connection();
      directory::Transaction t(c);
      // Builds a record with one place and one source for all five stations. The description is
      // made from the genre: "Folk" gives "Folk all day", which is why the status line of Meadow
      // Folk reads "Folk, Folk all day". The list of streams keeps its order, which matters for
      // Bravo Dead.
      auto station = [&](const char* id, const char* name, const char* genre, const char* freq,
                         int64_t popularity, std::vector<directory::StreamRecord> s) {
        directory::StationRecord r;
        r.id = id;
        r.source = "test";
        r.name = name;
        r.genre = genre;
        r.description = std::string(genre) + " all day";
        // An empty string leaves the frequency unset. Zulu Classics and Charlie Talk are made that
        // way, so the tests also cover stations that have none.
        if (*freq) r.frequency = freq;
        r.city = "Galway";
        r.country = "Ireland";
        r.popularity = popularity;
        r.streams = std::move(s);
        return r;
      };
      // Delivered by popularity, which is not the order of the names.
      auto meadow = station("meadow", "Meadow Folk", "Folk", "99.9", 900, {{"mp3", mp3}});
      // Meadow Folk is the fully equipped station: the cover, website, social handle and long
      // description are what the popover and cover tests look for.
      meadow.thumbnail = cover;
      meadow.website = "http://meadow.example/home";
      meadow.twitter = "meadowfolk";
      meadow.fullDescription = "Folk songs from the west, around the clock.";
      auto alpha = station("alpha", "Alpha Jazz", "Jazz", "101.5", 800, {{"aac", aac}});
      // Gives Alpha Jazz an address that answers, but with a page instead of a picture, so the
      // window has to keep its default cover.
      alpha.thumbnail = notImage;
      // The popularities fall from 900 to 500, so the delivered order is Meadow, Alpha, Zulu,
      // Bravo, Charlie, while by name it is Alpha, Bravo, Charlie, Meadow, Zulu. A test that sorts
      // can therefore tell the two apart.
      for (const auto& s :
           {meadow, alpha, station("zulu", "Zulu Classics", "Classical", "", 700, {{"ogg", ogg}}),
            // Its web page is listed first; the player picks the mp3.
            station("bravo", "Bravo Dead", "News", "88.1", 600,
                    {{"web", "http://127.0.0.1:9/player.html"},
                     {"mp3", "http://127.0.0.1:9/dead.mp3"}}),
            station("charlie", "Charlie Talk", "Talk", "", 500, {{"mp3", mp3}})})
        directory::Catalogue::upsert(c, s);
      // Must come after the upserts, to take in the stations just written, and before the commit,
      // to be stored together with them.
      directory::Catalogue::refreshSearch(c);
      t.commit();
    };
    ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());
    proxy = std::make_unique<RecordingProxy>(directory.port());
    // The environment has to be set before launch(), so that the program talks to the proxy and
    // not straight to the directory; otherwise the request counts would stay empty. The social
    // host is the one the popover test expects in the address of the Twitter button.
    qputenv("VELMORA_DIRECTORY_URL", proxy->url().toUtf8());
    qputenv("VELMORA_API_KEY", DirectoryServer::kKey);
    qputenv("VELMORA_SOCIAL_HOST", "social.example");
  }

  void TearDown() override { endVelmora(menu, controller); }

  // The launch sequence, as the program runs it, until the favourites came.
  void launch() {
    // Fills both owning pointers and returns a counter of the loads, which the end of this method
    // waits on. The ASSERT macros here need a function that returns void.
    const auto loaded = launchVelmora(controller, menu);
    win = menu->mainWindowController();
    view = win->window();
    // Connected before the wait below, so texts shown while the program starts are collected as
    // well; a test that cares about the order clears the list first. With the view as context
    // object, the connection ends when the window does.
    QObject::connect(view->txtStationDescription, &StyledTextLabel::styledTextChanged, view,
                     [this] { statusTexts << view->txtStationDescription->text(); });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QApplication::setActiveWindow(view);  // no window manager on the test display
    ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }))
        << "login and favourites; seen: " << qPrintable(seen());
  }

  // Lists the proxy's requests as "method path status", joined by commas, for failure messages: it
  // tells whether a wait failed because a request was not sent or because it was refused.
  QString seen() const {
    QStringList all;
    for (const auto& r : proxy->requests())
      all << QStringLiteral("%1 %2 %3").arg(r.method, r.path).arg(r.status);
    return all.join(QStringLiteral(", "));
  }
  // The names in the order the table has at this moment, so the result changes with sorting, with
  // favourites and with search results. Take a copy before an action to compare against it.
  QStringList names() const {
    QStringList n;
    for (const StationRef& s : win->stations()) n << s->mainText;
    return n;
  }
  // Gives -1 when the station is not in the list shown now, for instance while search results hide
  // it. Rows move when the list is sorted, so look the row up again after each change.
  int rowOf(const QString& name) const { return int(names().indexOf(name)); }
  // Works in the coordinates of the table's viewport and aims at the middle of the row: a row 24
  // high whose top is at 48 gives y = 60. It does not scroll, so the row has to be in view.
  QPoint rowPoint(int row, int x = 60) const {
    MainTableView* t = view->stationsTable;
    return QPoint(x, t->rowViewportPosition(row) + t->rowHeight(row) / 2);
  }
  void clickRow(const QString& name) {
    const int row = rowOf(name);
    ASSERT_GE(row, 0) << qPrintable(name);
    // Sent to the viewport, not to the table itself, because the point is relative to the
    // viewport, which begins below the header.
    QTest::mouseClick(view->stationsTable->viewport(), Qt::LeftButton, {}, rowPoint(row));
  }
  QString status() const { return view->txtStationDescription->text(); }
  bool statusEndsWith(const char* text) const { return status().endsWith(QLatin1String(text)); }
  // Aims 10 pixels in from the left edge of the section: inside it, but away from the border,
  // where a header takes a press as the start of a resize.
  void clickHeader(int column) {
    QHeaderView* h = view->stationsTable->horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(column) + 10, h->height() / 2));
  }
};

TEST_F(MainWindowTest, LaunchShowsTheDirectoryListAndTheLastStationWithoutPlayingIt) {
  // What an earlier run left: its last station.
  {
    // The block acts as an earlier run with a client and preferences of its own. It shares just
    // the application support directory with the program launched afterwards, and that is where
    // the last station is handed over.
    VelmoraAPIClient client(QUrl(proxy->url()), QLatin1String(DirectoryServer::kKey));
    Preferences prefs(QDir::temp().filePath(QStringLiteral("velmora-seed.conf")));
    DataStore seed(DataStore::applicationSupportDirectory(), client, prefs);
    auto last = std::make_shared<StationObject>();
    last->mainText = QStringLiteral("Zulu Classics");
    last->stationId = QStringLiteral("zulu");
    last->stationGenre = QStringLiteral("Classical");
    last->desc = QStringLiteral("Classical, Classical all day");
    seed.setLastStation(last);
    // The write may still be under way when the setter returns. Without this wait the launch could
    // read the directory before the last station is in it.
    seed.waitForWrites();
  }
  launch();
  EXPECT_EQ(names(), (QStringList{QStringLiteral("Meadow Folk"), QStringLiteral("Alpha Jazz"),
                                  QStringLiteral("Zulu Classics"), QStringLiteral("Bravo Dead"),
                                  QStringLiteral("Charlie Talk")}));
  EXPECT_EQ(view->txtStationName->text(), QStringLiteral("Zulu Classics"));
  // Zulu Classics has no frequency, so the line begins with the description; the trailing space is
  // part of the format, before an event such as ", playing now" is added.
  EXPECT_EQ(status(), QStringLiteral("Classical, Classical all day "));
  // value(0) yields an invalid index with row -1 when nothing is selected, so an empty selection
  // fails the comparison instead of reading past the end. The expected row here is 2.
  EXPECT_EQ(view->stationsTable->selectionModel()->selectedRows().value(0).row(),
            rowOf(QStringLiteral("Zulu Classics")));
  // Time for a wrongly started playback to reach the proxy; checked at once, the absence of a
  // request would prove nothing.
  QTest::qWait(300);
  EXPECT_TRUE(proxy->matching(QStringLiteral("/station/")).empty()) << "shown, not played";
  EXPECT_FALSE(win->isPlaying());
  EXPECT_TRUE(view->btnPlay->isEnabled());
  EXPECT_EQ(view->lblListStatus->text(), QStringLiteral("5 stations"));
  EXPECT_EQ(proxy->matching(QStringLiteral("/user/login")).size(), 1u);
  EXPECT_EQ(proxy->matching(QStringLiteral("/user/favorites")).size(), 1u);
}

TEST_F(MainWindowTest, WithoutALastStationThePanelInvitesAChoiceAndPlayIsDisabled) {
  launch();
  EXPECT_EQ(view->txtStationName->text(), QStringLiteral("Select a station"));
  EXPECT_EQ(status(), QStringLiteral("To begin, click on any station on the list below"));
  EXPECT_FALSE(view->btnPlay->isEnabled());
  EXPECT_EQ(view->btnPlay->image(), QStringLiteral("play"));
  EXPECT_EQ(view->btnPlay->toolTip(), QStringLiteral("Play"));
  // isHidden() asks whether the button itself was hidden, whatever the state of the window around
  // it, so the check does not depend on the window being on screen.
  EXPECT_TRUE(view->btnFavorites->isHidden());
  EXPECT_EQ(view->btnFavorites->toolTip(), QStringLiteral("Add Favorite"));
  EXPECT_TRUE(view->btnWebsite->isHidden());
  EXPECT_TRUE(view->stationsTable->selectionModel()->selectedRows().isEmpty());
}

TEST_F(MainWindowTest, SearchWaitsForATypingPauseAndNeverLetsDirectoryListsReplaceResults) {
  launch();
  const QStringList directoryList = names();
  SearchField* field = view->searchField;
  field->setFocus();
  // Two characters 0.2 s apart. A machine that stalls past the pause between
  // them cannot judge it; the next pair of characters tries again.
  const struct {
    const char* first;
    const char* second;
    const char* found;
  } tries[] = {{"A", "l", "Alpha Jazz"}, {"Z", "u", "Zulu Classics"}, {"C", "h", "Charlie Talk"}};
  // Stays false as long as the machine was too slow to type a pair within the pause, so a run that
  // measured nothing fails below instead of passing unnoticed.
  bool judged = false;
  for (const auto& t : tries) {
    field->clear();  // not an edit: sends nothing
    // Earlier tries have left requests of their own in the proxy's record, so the count is taken
    // anew for each pair and compared as a difference.
    const size_t before = proxy->matching(QStringLiteral("/search/")).size();
    QTest::keyClicks(field, QLatin1String(t.first));
    const auto firstKey = steady_clock::now();
    QTest::qWait(200);
    QTest::keyClicks(field, QLatin1String(t.second));
    const auto secondKey = steady_clock::now();
    const QStringList expected{QLatin1String(t.found)};
    // Waited for even when the pair turns out not to count, so that its search is finished before
    // the next try clears the field.
    ASSERT_TRUE(waitFor([&] { return win->isSearchMode() && names() == expected; }));
    // With 400 ms or more between the keys, a search for the first letter alone may rightly have
    // been sent. A normal gap is a little over 200 ms and is judged; a stall to 450 ms moves on to
    // the next pair.
    if (secondKey - firstKey >= milliseconds(400)) continue;
    const auto searches = proxy->matching(QStringLiteral("/search/"));
    ASSERT_EQ(searches.size(), before + 1) << "one request for both characters";
    EXPECT_EQ(searches.back().path,
              QStringLiteral("/search/%1%2").arg(QLatin1String(t.first), QLatin1String(t.second)));
    // Runs from the moment the second key had been handled to the moment the proxy saw the
    // request. The upper limit below is loose, to allow for a busy machine; the lower one is the
    // rule being tested.
    const auto pause = duration_cast<milliseconds>(searches.back().at - secondKey).count();
    EXPECT_GE(pause, 400) << "sent after the typing pause";
    EXPECT_LT(pause, 2000);
    judged = true;
    break;
  }
  ASSERT_TRUE(judged) << "the machine stalled between every pair of characters";
  // If "Al" was the pair judged above, its answer is already cached; if a later pair was judged
  // after a stall, this may need a request. The wait below covers both.
  field->clear();
  QTest::keyClicks(field, QStringLiteral("Al"));  // answered from the cache if searched
  ASSERT_TRUE(waitFor([&] { return names() == QStringList{QStringLiteral("Alpha Jazz")}; }));
  EXPECT_EQ(status(), QString()) << "no status line while results show";

  // A list from the directory (the favourites arriving) changes nothing now.
  win->populateStations(DataStore::sharedInstance().stationsForDisplay(), false);
  // Checked without a wait: the call above runs to its end before this line, so a replaced table
  // would show here.
  EXPECT_EQ(names(), QStringList{QStringLiteral("Alpha Jazz")});

  // Escape clears the field: the directory list is back at once, no request.
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(names(), directoryList);
  EXPECT_FALSE(win->isSearchMode());

  // The same text again is answered within the keystroke, from the cache.
  const size_t sent = proxy->matching(QStringLiteral("/search/")).size();
  QTest::keyClicks(field, QStringLiteral("Al"));
  // No wait on purpose. The event loop does not run between the key and this check, so only an
  // answer given from the cache within the key event can pass.
  EXPECT_EQ(names(), QStringList{QStringLiteral("Alpha Jazz")});
  // Longer than the typing pause, so that a search held back by the timer would have been sent and
  // counted by now.
  QTest::qWait(600);
  EXPECT_EQ(proxy->matching(QStringLiteral("/search/")).size(), sent);

  // Nothing found says so over the table.
  field->clear();
  QTest::keyClicks(field, QStringLiteral("xyzzy"));
  // Both halves are needed: an empty table alone could be a passing state, while search mode shows
  // that the answer to this text has taken over.
  ASSERT_TRUE(waitFor([&] { return win->isSearchMode() && names().isEmpty(); }));
  EXPECT_TRUE(view->lblEmptyList->isVisible());
  EXPECT_TRUE(view->lblEmptyList->text().contains(QStringLiteral("xyzzy")));
  const QString dir = QStringLiteral(VELMORA_TEST_STATE "/../artefacts");
  QDir().mkpath(dir);
  view->grab().save(QDir(dir).filePath(QStringLiteral("main-window-empty.png")));
}

TEST_F(MainWindowTest, AnAnswerToAnOlderTextNeverTakesOverTheTable) {
  launch();
  const QStringList directoryList = names();
  // Set after launch() and for the search path alone, so login and favourites are not slowed down.
  proxy->delay(QStringLiteral("/search/"), 1000);
  QTest::keyClicks(view->searchField, QStringLiteral("Zu"));
  // Escape must come after the request has left. Pressed during the typing pause it would merely
  // cancel the search, and no late answer would exist to be ignored.
  ASSERT_TRUE(waitFor([&] { return !proxy->matching(QStringLiteral("/search/")).empty(); }));
  // The listener gives up on that search while its answer travels.
  QTest::keyClick(view->searchField, Qt::Key_Escape);
  EXPECT_EQ(names(), directoryList);
  // The proxy holds the answer for 1000 ms; 1500 leaves half a second for it to arrive and be
  // handled.
  QTest::qWait(1500);  // the answer has come by now
  EXPECT_EQ(names(), directoryList);
  EXPECT_FALSE(win->isSearchMode());
}

TEST_F(MainWindowTest, ThreeHeaderClicksSortUpDownThenRestoreTheDeliveredOrder) {
  launch();
  const QStringList delivered = names();
  QStringList sorted = delivered;
  // A plain sort by character code is enough as a reference, because the five names begin with
  // different capital letters.
  sorted.sort();
  QHeaderView* header = view->stationsTable->horizontalHeader();
  clickRow(QStringLiteral("Charlie Talk"));  // last as delivered, in the middle when sorted
  clickHeader(StationTableModel::Name);
  EXPECT_EQ(names(), sorted);
  EXPECT_EQ(header->sortIndicatorSection(), int(StationTableModel::Name));
  // Charlie Talk goes from row 4 as delivered to row 2 when sorted. A selection kept by row number
  // would now sit on Zulu Classics.
  EXPECT_EQ(view->stationsTable->selectionModel()->selectedRows().value(0).row(),
            rowOf(QStringLiteral("Charlie Talk")))
      << "the highlight follows the chosen station";
  EXPECT_EQ(win->chosenStation()->mainText, QStringLiteral("Charlie Talk"));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  clickHeader(StationTableModel::Name);
  QStringList reversed(sorted.rbegin(), sorted.rend());
  EXPECT_EQ(names(), reversed);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  clickHeader(StationTableModel::Name);
  EXPECT_EQ(names(), delivered);
  // A section of -1 is how a header says that it shows no sort arrow.
  EXPECT_EQ(header->sortIndicatorSection(), -1);

  // Frequencies compare as numbers would: 88.1 before 99.9 before 101.5.
  clickHeader(StationTableModel::Frequency);
  // Stations without a frequency are left out, so the test does not fix where they are placed.
  // Compared as text, "101.5" would come first.
  QStringList withFrequency;
  for (const StationRef& s : win->stations())
    if (!s->frequency.isEmpty()) withFrequency << s->frequency;
  EXPECT_EQ(withFrequency,
            (QStringList{QStringLiteral("88.1"), QStringLiteral("99.9"), QStringLiteral("101.5")}));
  // A new list always comes unsorted.
  win->populateStations(DataStore::sharedInstance().stationsForDisplay(), false);
  // The table was still sorted by frequency when the new list came in, so this shows that the sort
  // was dropped and not applied to the new rows.
  EXPECT_EQ(names(), delivered);
  EXPECT_EQ(header->sortIndicatorSection(), -1);
}

TEST_F(MainWindowTest, ClickingARowPlaysItAndPlayPauseStopsIt) {
  launch();
  // Started before the click so that the recording holds the first sound of the station.
  Recorder recorder;
  ASSERT_TRUE(recorder.start(pulse)) << qPrintable(recorder.error());
  // Texts from the launch are dropped, so that index 0 is the first text the click caused.
  statusTexts.clear();
  QElapsedTimer clock;
  clock.start();
  clickRow(QStringLiteral("Meadow Folk"));
  EXPECT_EQ(view->txtStationName->text(), QStringLiteral("Meadow Folk"));
  // Used in the failure message only: the addresses the streamer really opened, or an empty string
  // when there is no streamer of that type yet.
  const auto opened = [&] {
    const auto streamer = std::dynamic_pointer_cast<Streamer>(controller->streamer());
    return streamer ? streamer->openedAddresses().join(QLatin1Char(' ')) : QString();
  };
  ASSERT_TRUE(waitFor([&] { return statusEndsWith("playing now"); }))
      << qPrintable(statusTexts.join(QLatin1String(" | "))) << " after " << clock.elapsed()
      << " ms; opened: " << qPrintable(opened());
  // "Getting Data...", then the controller's own events, in order.
  ASSERT_GE(statusTexts.size(), 4);
  EXPECT_EQ(statusTexts.indexOf(QStringLiteral("Getting Data...")), 0);
  // Finds the first text that ends with the word and gives its place in the list, or -1 if none
  // does. Comparing two places shows which event reached the status line first.
  const auto at = [&](const char* word) {
    for (qsizetype i = 0; i < statusTexts.size(); ++i)
      if (statusTexts[i].endsWith(QLatin1String(word))) return i;
    return qsizetype(-1);
  };
  EXPECT_LT(at("connecting"), at("buffering"));
  EXPECT_LT(at("buffering"), at("playing now"));
  // Put together as frequency, two spaces, genre and description, a space, then the event after a
  // comma. Without the event the same line reads "99.9  Folk, Folk all day ".
  EXPECT_EQ(status(), QStringLiteral("99.9  Folk, Folk all day , playing now"));
  // The event is the last run of the styled text, so its colour can be checked apart from the
  // description before it.
  const StyledRun last = view->txtStationDescription->styledText().runs().last();
  EXPECT_EQ(last.color, statusline::playingColor());
  EXPECT_EQ(view->btnPlay->image(), QStringLiteral("pause"));
  EXPECT_EQ(view->btnPlay->toolTip(), QStringLiteral("Pause Playing"));
  // The tray's panel and icon follow the window.
  PanelController* panel = menu->panelController();
  EXPECT_EQ(panel->chosenStation(), win->chosenStation());
  EXPECT_TRUE(
      panel->stationLabel()->styledText().plainText().endsWith(QLatin1String("playing now")));
  EXPECT_EQ(panel->playButton()->image(), QStringLiteral("pause"));
  EXPECT_TRUE(menu->menuBarIconState());
  // Gives the recorder enough sound to find the pitch in; the test tone is 440 Hz, and 10 Hz
  // either way is accepted.
  QTest::qWait(1500);
  const AudioReport heard =
      analyzeAudio(recorder.stop(), PulseServer::kChannels, PulseServer::kRate);
  EXPECT_GE(heard.firstSoundMs, 0) << "the sink heard the station";
  EXPECT_NEAR(heard.dominantHz, 440, 10);
  ASSERT_TRUE(waitFor([&] { return !proxy->matching(QStringLiteral("/log/")).empty(); }))
      << "the stream is reported as working";

  QTest::mouseClick(view->btnPlay, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !win->isPlaying(); }));
  // Waited for separately, because the status line may drop its event a moment after playback is
  // reported as stopped.
  ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("99.9  Folk, Folk all day "); }));
  EXPECT_EQ(view->btnPlay->image(), QStringLiteral("play"));
  EXPECT_EQ(panel->playButton()->image(), QStringLiteral("play"));
  EXPECT_FALSE(menu->menuBarIconState());
  // A click on the selected row plays its stopped station again.
  clickRow(QStringLiteral("Meadow Folk"));
  ASSERT_TRUE(waitFor([&] { return statusEndsWith("playing now"); })) << qPrintable(status());
}

TEST_F(MainWindowTest, ADeadStreamEndsInRedErrorConnectingAndIsReported) {
  launch();
  clickRow(QStringLiteral("Bravo Dead"));
  // The long limit leaves the player time to give up on the address; the text at the end is what
  // counts, not how soon it comes.
  ASSERT_TRUE(waitFor([&] { return statusEndsWith("error connecting"); }, 30000))
      << qPrintable(status());
  EXPECT_EQ(view->txtStationDescription->styledText().runs().last().color,
            statusline::errorColor());
  EXPECT_EQ(view->btnPlay->image(), QStringLiteral("play"));
  EXPECT_TRUE(view->btnPlay->isEnabled()) << "the listener can try again";
  ASSERT_TRUE(waitFor([&] { return !proxy->matching(QStringLiteral("/log/")).empty(); }));
  // The stream that failed is the one reported, not the station's first.
  directory::Database db(directory.dbPath().toStdString());
  // The report names a stream by its row in the directory's own database, so the expected number
  // is looked up there. Bravo Dead has two streams, and the format picks the mp3, which is the
  // second one.
  directory::Query q = db.connection().query(
      "SELECT s.rowid FROM streams s JOIN stations t ON t.rowid = s.station "
      "WHERE t.id = 'bravo' AND s.format = 'mp3'");
  ASSERT_TRUE(q.step());
  const auto reports = proxy->matching(QStringLiteral("/log/"));
  // Exactly one: a second report, or one for the web page, would fail here before the path is
  // compared.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.front().path, QStringLiteral("/log/%1").arg(q.integer(0)));
}

TEST_F(MainWindowTest, VolumeSetsTheOutputLevelAndComesBackAtTheNextStart) {
  launch();
  EXPECT_EQ(view->volumeSlider->value(), 70) << "the first start's volume";
  clickRow(QStringLiteral("Meadow Folk"));
  ASSERT_TRUE(waitFor([&] { return statusEndsWith("playing now"); }));
  QTest::qWait(500);
  // Records 1.2 seconds with a new recorder for each measurement, so the second result holds
  // nothing of the louder sound before it. It uses EXPECT since a lambda that returns a value
  // cannot use ASSERT.
  auto level = [&] {
    Recorder r;
    EXPECT_TRUE(r.start(pulse));
    QTest::qWait(1200);
    return analyzeAudio(r.stop(), PulseServer::kChannels, PulseServer::kRate).rmsDbfs;
  };
  const double at70 = level();
  view->volumeSlider->setFocus();
  // Five steps down from 70 end at 20, so one Page Down takes off 10.
  for (int i = 0; i < 5; ++i) QTest::keyClick(view->volumeSlider, Qt::Key_PageDown);
  EXPECT_EQ(view->volumeSlider->value(), 20);
  QTest::qWait(300);
  const double at20 = level();
  // The slider sets the amplitude in proportion, so going from 70 to 20 is 20 * log10(3.5), about
  // 10.9 dB. Readings from 8.9 to 12.9 dB pass.
  EXPECT_NEAR(at70 - at20, 20 * std::log10(70.0 / 20.0), 2.0) << at70 << " " << at20;
  EXPECT_EQ(Preferences::shared().doubleForKey(QLatin1String(prefkeys::kRadioVolume)), 20.0);

  // The next window starts where this one was left; a muted one at 70.
  StreamController nextStream(DataStore::sharedInstance());
  // A second session on the same data store and preferences stands in for the next start, so what
  // the first window stored is all that it can go by. The controller declared after it uses it and
  // is destroyed first.
  Session nextSession(nextStream, DataStore::sharedInstance(), Preferences::shared(),
                      GoogleAnalyticsManager::sharedInstance());
  MainWindowController next(nextSession, DataStore::sharedInstance(), Preferences::shared());
  next.showWindow();
  EXPECT_EQ(next.window()->volumeSlider->value(), 20);
  // A value of 1.5 out of 100 counts as muted. The new window replaces it with 70 both on the
  // slider and in the preferences, as the last two checks show.
  Preferences::shared().setValue(QLatin1String(prefkeys::kRadioVolume), 1.5);
  StreamController mutedStream(DataStore::sharedInstance());
  Session mutedSession(mutedStream, DataStore::sharedInstance(), Preferences::shared(),
                       GoogleAnalyticsManager::sharedInstance());
  MainWindowController muted(mutedSession, DataStore::sharedInstance(), Preferences::shared());
  muted.showWindow();
  EXPECT_EQ(muted.window()->volumeSlider->value(), 70);
  EXPECT_EQ(Preferences::shared().doubleForKey(QLatin1String(prefkeys::kRadioVolume)), 70.0);
}

// A drag passes through dozens of volumes; the preferences file is
// rewritten once, when it ends, not at every step (nor at every step the
// desktop's volume control sends).
TEST_F(MainWindowTest, ADragOfTheVolumeStoresItOnceItIsLetGo) {
  launch();
  // Counts notifications for the volume key, which stand for writes of the preference. Declared
  // before the observer object, so that it outlives it.
  int writes = 0;
  QObject counter;
  Preferences::shared().observe(QLatin1String(prefkeys::kRadioVolume), &counter, [&] { ++writes; });
  VolumeSlider* slider = view->volumeSlider;
  // The slider's own method for filling this option is protected, so it is filled by hand. The
  // position has to be set, because the style derives the place of the handle from it; with the
  // default the press would miss the handle.
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = option.sliderValue = slider->value();
  const QRect handle =
      slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
  QPoint at = handle.center();
  QTest::mousePress(slider, Qt::LeftButton, {}, at);
  // Thirty moves of 3 pixels take the pointer 90 pixels to the left, with a short pause after each
  // so that timers can run as in a real drag.
  for (int i = 0; i < 30; ++i) {
    at.rx() -= 3;
    // A move changes no button, hence NoButton, but it carries the left button as held down;
    // without that the slider would not take it for a drag.
    QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    QTest::qWait(10);
  }
  const int dragged = slider->value();
  EXPECT_LT(dragged, 60) << "the drag moved the slider";
  EXPECT_EQ(writes, 0) << "written during the drag";
  QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
  // Checked right after the release, so the end of a drag has to store the value at once and not
  // through the rest timer used further down.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(Preferences::shared().doubleForKey(QLatin1String(prefkeys::kRadioVolume)), dragged);

  // The desktop's volume control, step after step: kept once it rests.
  writes = 0;
  // Eleven steps from 50 down to 30, set on the session as an outside control would do it. There
  // is no release to mark the end, so only a quiet time can.
  for (int v = 50; v >= 30; v -= 2) win->session().setVolume(v / 100.0);
  EXPECT_EQ(writes, 0);
  // The rest time itself plus 300 ms of slack. The count must then be one, with the last value,
  // 30, stored.
  QTest::qWait(MainWindowController::kVolumeRestMs + 300);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(Preferences::shared().doubleForKey(QLatin1String(prefkeys::kRadioVolume)), 30.0);
}

TEST_F(MainWindowTest, FavouriteOnAndOffReachesTheDirectoryAndTheTablesHeart) {
  launch();
  clickRow(QStringLiteral("Zulu Classics"));
  ASSERT_TRUE(view->btnFavorites->isVisible());
  EXPECT_EQ(view->btnFavorites->toolTip(), QStringLiteral("Mark station as Favorite"));
  QTest::mouseClick(view->btnFavorites, Qt::LeftButton);
  EXPECT_EQ(view->btnFavorites->image(), QStringLiteral("heart_on"));
  EXPECT_EQ(view->btnFavorites->toolTip(), QStringLiteral("Remove Favorite"));
  EXPECT_EQ(names().first(), QStringLiteral("Zulu Classics")) << "favourites come first";
  // Taken after the click, when Zulu Classics has moved to row 0; row 1 is checked too, so that a
  // heart drawn on each row would fail.
  const QModelIndex heart = win->tableModel()->index(0, StationTableModel::Favorite);
  EXPECT_FALSE(heart.data(Qt::DecorationRole).isNull());
  EXPECT_TRUE(
      win->tableModel()->index(1, StationTableModel::Favorite).data(Qt::DecorationRole).isNull());
  EXPECT_EQ(view->stationsTable->selectionModel()->selectedRows().value(0).row(), 0)
      << "the chosen station stays selected where it moved";

  // Asks the directory afresh, so the answer shows what the service stored and not what the window
  // assumes. The callbacks write to locals by reference, which is why the lambda waits for one of
  // them before it returns.
  auto serviceFavourites = [] {
    QStringList found;
    bool done = false;
    DataStore::sharedInstance().getFavoritesWithSuccess(
        [&] {
          for (const StationRef& s : DataStore::sharedInstance().favorites()) found << s->stationId;
          done = true;
        },
        [&](const QString&) { done = true; });
    waitFor([&] { return done; });
    return found;
  };
  ASSERT_TRUE(
      waitFor([&] { return !proxy->matching(QStringLiteral("/user/favorites/new")).empty(); }));
  // The proxy has seen the request, but the directory may still be working on it; the pause lets
  // it finish before the list is asked for.
  QTest::qWait(200);
  EXPECT_EQ(serviceFavourites(), QStringList{QStringLiteral("zulu")});

  QTest::mouseClick(view->btnFavorites, Qt::LeftButton);
  EXPECT_EQ(view->btnFavorites->image(), QStringLiteral("heart_off"));
  // Looks for the method instead of a path, since no other step of this test removes something.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& r : proxy->requests())
      if (r.method == QLatin1String("DELETE")) return true;
    return false;
  }));
  QTest::qWait(200);
  EXPECT_EQ(serviceFavourites(), QStringList());
  // The row is looked up again because the station does not have to stay at the top once it is no
  // favourite.
  EXPECT_TRUE(win->tableModel()
                  ->index(rowOf(QStringLiteral("Zulu Classics")), StationTableModel::Favorite)
                  .data(Qt::DecorationRole)
                  .isNull());
}

TEST_F(MainWindowTest, FavouriteDuringASearchChangesOnlyTheHeartInTheResults) {
  launch();
  QTest::keyClicks(view->searchField, QStringLiteral("Alpha"));
  ASSERT_TRUE(waitFor([&] { return win->isSearchMode(); }));
  clickRow(QStringLiteral("Alpha Jazz"));
  QTest::mouseClick(view->btnFavorites, Qt::LeftButton);
  // Outside a search a new favourite moves to the top of the directory list; here the results must
  // keep their single row and the search mode must stay on.
  EXPECT_EQ(names(), QStringList{QStringLiteral("Alpha Jazz")});
  EXPECT_TRUE(win->isSearchMode());
  EXPECT_FALSE(
      win->tableModel()->index(0, StationTableModel::Favorite).data(Qt::DecorationRole).isNull());
}

TEST_F(MainWindowTest, ThePopoverShowsTheStationAndItsButtonsOpenTheRightAddresses) {
  launch();
  UrlRecorder urls;
  // Sends http addresses to the recorder in place of a browser. The recorder is a local object, so
  // the handler has to be removed again before the test ends.
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &urls, "open");
  clickRow(QStringLiteral("Meadow Folk"));
  ASSERT_TRUE(waitFor([&] { return view->btnWebsite->isVisible(); }));
  EXPECT_EQ(view->btnWebsite->toolTip(), QStringLiteral("Open the station's website"));
  // The details (full description, social handle) arrive with playing.
  ASSERT_TRUE(waitFor([&] { return !win->chosenStation()->twitter.isNull(); }));

  QTest::mouseClick(view->btnWebsite, Qt::LeftButton);
  DescriptionPopover* popover = win->descriptionPopover();
  ASSERT_NE(popover, nullptr);
  ASSERT_TRUE(waitFor([&] { return popover->isVisible(); }));
  // Belongs to this opening only. After the popover has been closed and opened again, the
  // controller must be asked for anew, as done further down.
  DescriptionPopupController* first = popover->contentController();
  EXPECT_EQ(first->lblStationName()->text(), QStringLiteral("Meadow Folk"));
  EXPECT_EQ(first->txtDescription()->toPlainText(),
            QStringLiteral("Folk songs from the west, around the clock."));
  ASSERT_TRUE(first->btnViewTwitter()->isVisible());
  QTest::mouseClick(first->btnViewWebsite(), Qt::LeftButton);
  EXPECT_EQ(urls.opened.value(0), QUrl(QStringLiteral("http://meadow.example/home")));

  // Escape closes it; the next opening has a fresh content controller.
  QTest::keyClick(popover, Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return !popover->isVisible(); }));
  QTest::mouseClick(view->btnWebsite, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return popover->isVisible(); }));
  EXPECT_NE(popover->contentController(), nullptr);
  QTest::mouseClick(popover->contentController()->btnViewTwitter(), Qt::LeftButton);
  // Index 1 because the website was recorded first; value() gives an empty address if the click
  // opened nothing, so the check fails without reading past the end.
  EXPECT_EQ(urls.opened.value(1), QUrl(QStringLiteral("http://social.example/meadowfolk")));
  // A click elsewhere closes it too.
  QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(-20, -20));
  // Presses in the lower left corner of the main window, outside the popover.
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(5, view->height() - 5));
  ASSERT_TRUE(waitFor([&] { return !popover->isVisible(); }, 3000));
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

TEST_F(MainWindowTest, CoversLoadBehindTheDefaultAndAnythingButAnImageKeepsIt) {
  launch();
  // Set up before the click, so that a cover shown at once is counted as well. The signal's
  // argument is true when the default picture is shown.
  QSignalSpy shown(win, &MainWindowController::coverShown);
  clickRow(QStringLiteral("Meadow Folk"));
  ASSERT_TRUE(waitFor([&] { return shown.count() > 0; }));
  EXPECT_FALSE(shown.last().at(0).toBool()) << "the station's own cover";
  // The served image has one colour throughout, so scaling it to the label leaves the middle pixel
  // exact.
  const QImage cover = view->imgStationImage->pixmap().toImage();
  EXPECT_EQ(cover.pixelColor(cover.width() / 2, cover.height() / 2), QColor(200, 30, 160));

  shown.clear();
  clickRow(QStringLiteral("Alpha Jazz"));
  ASSERT_TRUE(waitFor([&] { return shown.count() > 0; }));
  EXPECT_TRUE(shown.last().at(0).toBool()) << "an HTML page is no cover";
  const QImage fallback = view->imgStationImage->pixmap().toImage();
  EXPECT_NE(fallback.pixelColor(fallback.width() / 2, fallback.height() / 2), QColor(200, 30, 160));
  // One request for the cover and one for the HTML page. The number must still be 2 after
  // returning to Meadow Folk.
  EXPECT_EQ(win->coverLoader().requestsSent(), 2);
  // Back to the first: from memory, no request.
  shown.clear();
  clickRow(QStringLiteral("Meadow Folk"));
  ASSERT_TRUE(waitFor([&] { return shown.count() > 0; }));
  EXPECT_EQ(win->coverLoader().requestsSent(), 2);
}

TEST_F(MainWindowTest, TheKeyboardReachesSearchTableAndPlayback) {
  launch();
  // Puts the focus somewhere else first, so that the shortcut really has to move it.
  view->stationsTable->setFocus();
  QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(view->searchField->hasFocus());
  QTest::keyClick(view->searchField, Qt::Key_Down);
  EXPECT_TRUE(view->stationsTable->hasFocus());
  EXPECT_TRUE(view->stationsTable->selectionModel()->selectedRows().isEmpty())
      << "entering the table plays nothing";
  // Entering the table selects nothing, and this next Down lands on the second row, Alpha Jazz,
  // which is why value(1) is expected.
  QTest::keyClick(view->stationsTable, Qt::Key_Down);
  ASSERT_TRUE(waitFor([&] { return win->chosenStation() != nullptr; }));
  EXPECT_EQ(win->chosenStation()->mainText, names().value(1));
  ASSERT_TRUE(waitFor([&] { return statusEndsWith("playing now"); })) << qPrintable(status());
  // Type-ahead by name selects, and so plays, that station.
  QTest::keyClicks(view->stationsTable, QStringLiteral("Zul"));
  // The three keys form one prefix, which only Zulu Classics matches.
  ASSERT_TRUE(
      waitFor([&] { return win->chosenStation()->mainText == QLatin1String("Zulu Classics"); }));
  EXPECT_TRUE(win->stopPlayingAction()->isEnabled());
  win->stopPlayingAction()->trigger();
  ASSERT_TRUE(waitFor([&] { return !win->isPlaying(); }));
  EXPECT_TRUE(win->startPlayingAction()->isEnabled());
  // Enter plays the row again.
  QTest::keyClick(view->stationsTable, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return statusEndsWith("playing now"); })) << qPrintable(status());

  // Every control can be named by a screen reader.
  for (QWidget* w :
       {static_cast<QWidget*>(view->stationsTable), static_cast<QWidget*>(view->searchField),
        static_cast<QWidget*>(view->btnPlay), static_cast<QWidget*>(view->btnFavorites),
        static_cast<QWidget*>(view->btnWebsite), static_cast<QWidget*>(view->volumeSlider)})
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
  // And every button a screen reader finds in the window has a name, the
  // ones Qt makes inside other controls (the search field's) too.
  QStringList unnamed;
  int buttons = 0;
  // A std::function, so that the lambda can call itself by name. It goes down the accessibility
  // tree, leaves out what is invisible, and counts the buttons as well as noting those without a
  // name.
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    if (!node || node->state().invisible) return;
    if (node->role() == QAccessible::Button || node->role() == QAccessible::PushButton) {
      ++buttons;
      if (node->text(QAccessible::Name).trimmed().isEmpty())
        unnamed << QString::fromLatin1(node->object() ? node->object()->metaObject()->className()
                                                      : "?");
    }
    // Not descended into: the table would add a node for each cell, and none of them is a button.
    if (node->role() == QAccessible::Table) return;  // rows of text
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
  };
  walk(QAccessible::queryAccessibleInterface(view));
  // Guards the check below: a walk that found no buttons would also find no unnamed ones.
  EXPECT_GE(buttons, 4);
  EXPECT_TRUE(unnamed.isEmpty()) << "unnamed: " << qPrintable(unnamed.join(QLatin1Char(',')));
}

TEST_F(MainWindowTest, TheStatusLineIsFittedAgainWhenTheWindowResizes) {
  launch();
  clickRow(QStringLiteral("Meadow Folk"));
  ASSERT_TRUE(waitFor([&] { return statusEndsWith("playing now"); }));
  // Lowered first, because a window cannot be resized below its minimum width.
  view->setMinimumWidth(300);
  view->resize(300, view->height());
  ASSERT_TRUE(waitFor([&] { return status().contains(QStringLiteral("... ")); }))
      << qPrintable(status());
  // Widening must bring back the whole text, so the label has to fit from the full line and not
  // from the shortened one.
  view->resize(1200, view->height());
  ASSERT_TRUE(waitFor([&] {
    return status() == QStringLiteral("99.9  Folk, Folk all day , playing now");
  })) << qPrintable(status());
}

TEST_F(MainWindowTest, ReLoginEveryTwentyHoursAndReopeningBringsTheWindowBack) {
  launch();
  LoginKeeper& login = menu->loginKeeper();
  // The timer counts in milliseconds: 72000 seconds are 20 hours.
  EXPECT_EQ(login.renewalTimer()->interval(), 72000 * 1000);
  EXPECT_TRUE(login.renewalTimer()->isActive()) << "started after the first login";
  QSignalSpy refreshed(&login, &LoginKeeper::loggedIn);
  // Called directly to spare the test the wait; the counts of 2 that follow are the launch's
  // request plus this one.
  login.renew();  // what the timer runs
  ASSERT_TRUE(waitFor([&] { return refreshed.count() == 1; }));
  EXPECT_EQ(proxy->matching(QStringLiteral("/user/login")).size(), 2u);
  EXPECT_EQ(proxy->matching(QStringLiteral("/texts")).size(), 2u);

  // Closing the window leaves the program running; a second launch's
  // activation shows it again, where it was.
  view->move(40, 30);
  view->close();
  EXPECT_FALSE(view->isVisible());
  AppDelegate delegate(Preferences::shared());
  delegate.setMenuController(menu.get());
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
  ASSERT_TRUE(waitFor([&] { return view->isVisible(); }));
  EXPECT_EQ(view->pos(), QPoint(40, 30));
}

TEST_F(MainWindowTest, ADarkPaletteKeepsEveryTextLegible) {
  const QPalette dark = darkPalette();
  const QPalette before = QApplication::palette();
  // Set before the launch, so the window is built under the dark palette. The guard puts the old
  // one back even when an ASSERT leaves the test early, as the application object outlives this
  // test.
  QApplication::setPalette(dark);
  auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
  launch();
  clickRow(QStringLiteral("Meadow Folk"));
  ASSERT_TRUE(waitFor([&] { return statusEndsWith("playing now"); }));
  const QColor base = view->stationsTable->palette().color(QPalette::Base);
  EXPECT_GE(ink::contrast(view->stationsTable->rowTextColor(), base), 4.5);
  const StyledTextLabel* line = view->txtStationDescription;
  const QColor window = line->palette().color(line->backgroundRole());
  // A run without a colour of its own uses the label's base colour. The colour goes through
  // ink::legible first, so what is measured is the adjusted colour on the label's background,
  // against the 4.5 that normal text needs.
  for (const StyledRun& run : line->styledText().runs())
    EXPECT_GE(ink::contrast(ink::legible(run.color.value_or(line->baseColor()), window), window),
              4.5)
        << qPrintable(run.text);
  const QString dir = QStringLiteral(VELMORA_TEST_STATE "/../artefacts");
  QDir().mkpath(dir);
  ASSERT_TRUE(view->grab().save(QDir(dir).filePath(QStringLiteral("main-window-dark.png"))));
}

TEST_F(MainWindowTest, TheTitleAStationAnnouncesShowsUnderItsStatusInThePanelAndTheTray) {
  const QString mount = QStringLiteral("sine.mp3");
  // Set before the launch so that the stream has its title when the station connects.
  ASSERT_TRUE(streams->setTitle(mount, QStringLiteral("The Morning Reel")));
  auto untitled = qScopeGuard([&] { streams->setTitle(mount, QString()); });
  launch();
  clickRow(QStringLiteral("Meadow Folk"));
  ASSERT_TRUE(waitFor([&] { return statusEndsWith("playing now"); })) << qPrintable(status());
  PanelController* panel = menu->panelController();
  // As the tray shows it: the tooltip is the text escaped as HTML.
  const auto tooltip = [&] {
    // Gives an empty string when there is no status item, so the waits below fail with a message
    // instead of using a null pointer.
    return menu->statusItemView()
               ? QTextDocumentFragment::fromHtml(menu->statusItemView()->toolTip()).toPlainText()
               : QString();
  };
  // The panel is closed here, so the label is asked whether it would be visible once its window
  // is; it has to be hidden exactly when there is no title. Each string contains the empty one, so
  // for an empty title the tooltip part proves nothing, and the test checks the old title's
  // absence separately at its end.
  const auto shownEverywhere = [&](const QString& title) {
    return view->txtNowPlaying->text() == title && panel->titleLabel()->text() == title &&
           panel->titleLabel()->isVisibleTo(panel->window()) == !title.isEmpty() &&
           tooltip().contains(title);
  };
  ASSERT_TRUE(waitFor([&] { return shownEverywhere(QStringLiteral("The Morning Reel")); }, 15000))
      << qPrintable(view->txtNowPlaying->text()) << " / " << qPrintable(tooltip());
  EXPECT_EQ(status(), QStringLiteral("99.9  Folk, Folk all day , playing now"))
      << "the status line stays as it was";
  EXPECT_TRUE(tooltip().startsWith(QLatin1String("Velmora: Meadow Folk playing")));

  // The song changes; Icecast sends it in Latin-1.
  const QString next = QString::fromUtf8("Caf\xC3\xA9 Jig");
  ASSERT_TRUE(streams->setTitle(mount, next));
  ASSERT_TRUE(waitFor([&] { return shownEverywhere(next); }, 15000))
      << qPrintable(view->txtNowPlaying->text());
  const QString dir = QStringLiteral(VELMORA_TEST_STATE "/../artefacts");
  QDir().mkpath(dir);
  view->grab().save(QDir(dir).filePath(QStringLiteral("main-window-title.png")));
  panel->setHasActivePanel(true);
  // Lets the panel finish opening, so that the picture does not catch it halfway.
  QTest::qWait(PanelController::kOpenMs + 200);
  panel->window()->grab().save(QDir(dir).filePath(QStringLiteral("panel-title.png")));
  panel->setHasActivePanel(false);

  // Copied from the station panel's menu, as a listener right-clicks it.
  QApplication::clipboard()->clear();
  // The menu runs its own loop: it is answered from a timer, once it shows.
  QTimer chooser;
  chooser.setInterval(100);
  QObject::connect(&chooser, &QTimer::timeout, [&chooser] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup || !popup->isVisible()) return;
    // Stopped before anything is triggered, so that the timer cannot fire a second time for the
    // same menu.
    chooser.stop();
    for (QAction* a : popup->actions())
      if (a->text() == QLatin1String("Copy Title") && a->isEnabled()) a->trigger();
    // Ends the menu's loop even if no entry matched; otherwise the event sent below would not
    // return and the test would hang.
    popup->close();
  });
  chooser.start();
  // The point lies on the title but is mapped to the panel around it, because the panel is what
  // receives the event.
  const QPoint inPanel = view->txtNowPlaying->mapTo(view->stationPanel, QPoint(5, 5));
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, inPanel,
                              view->stationPanel->mapToGlobal(inPanel));
  QApplication::sendEvent(view->stationPanel, &menuEvent);
  EXPECT_TRUE(waitFor([&] { return QApplication::clipboard()->text() == next; }, 3000))
      << qPrintable(QApplication::clipboard()->text());

  // Another station: its own title or none, never the last one's.
  clickRow(QStringLiteral("Alpha Jazz"));
  // Checked straight after the click: the old title has to go when the station changes, not when
  // the new stream starts. Alpha Jazz plays another mount, which has no title set.
  EXPECT_TRUE(view->txtNowPlaying->text().isEmpty());
  ASSERT_TRUE(waitFor([&] { return statusEndsWith("playing now"); })) << qPrintable(status());
  EXPECT_TRUE(shownEverywhere(QString()));
  EXPECT_FALSE(tooltip().contains(next));
}

TEST_F(MainWindowTest, ScreenshotOfTheWindowPlayingAStation) {
  launch();
  clickRow(QStringLiteral("Meadow Folk"));
  ASSERT_TRUE(waitFor([&] { return statusEndsWith("playing now"); }));
  QSignalSpy shown(win, &MainWindowController::coverShown);
  // The cover may have been shown before the spy existed, so running into the limit is no failure;
  // the wait just gives a late one up to 3 seconds.
  waitFor([&] { return shown.count() > 0; }, 3000);
  QTest::qWait(200);
  const QString dir = QStringLiteral(VELMORA_TEST_STATE "/../artefacts");
  QDir().mkpath(dir);
  const QString file = QDir(dir).filePath(QStringLiteral("main-window-playing.png"));
  ASSERT_TRUE(view->grab().save(file));
  // Reads the file back, so a picture that was not written properly, or of a window that is too
  // narrow, fails here.
  EXPECT_GT(QImage(file).width(), 500);
}

}  // namespace
