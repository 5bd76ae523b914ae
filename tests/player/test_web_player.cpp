// Web-only stations play in a window of their own.
#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/WebPlayerWindowController.h"
#include "player/WebPagePlayer.h"
#include "player/WebPlayerHost.h"

using namespace velmora;

namespace {

// Puts a real window host in the shared slot for the length of one test, so players made through
// WebPlayerHost::shared() open actual windows.
struct WebPlayerFixture : testing::Test {
  WebPlayerWindowHost host;
  void SetUp() override { WebPlayerHost::setShared(&host); }
  // Runs before the fixture and its host are destroyed, so the shared pointer never outlives what
  // it points at.
  void TearDown() override { WebPlayerHost::setShared(nullptr); }

  std::shared_ptr<WebPagePlayer> makePlayer(std::vector<int32_t>& states) {
    auto player = WebPagePlayer::create(
        QUrl(QStringLiteral("data:text/html,<title>station</title><p>on air</p>")), 1.0f,
        WebPlayerHost::shared());
    // The observer holds a reference, so states must outlive the player; the tests declare the
    // vector first, and locals are destroyed in reverse order.
    player->addStateObserver([&states](int32_t s, bool) { states.push_back(s); });
    return player;
  }
};

// Keeps handling events for the full time with no early exit; showing, loading and closing a
// window need the event loop to turn.
void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents();
}

// Only a visible window counts, so one that is closed but not yet deleted reads as nullptr, which
// the check after stop() relies on.
QWidget* webWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("WebPlayerWindowController") && w->isVisible()) return w;
  return nullptr;
}

}  // namespace

TEST_F(WebPlayerFixture, StartOpensTheWindowAndStopClosesIt) {
  std::vector<int32_t> states;
  auto player = makePlayer(states);
  player->start();
  // Compared before the event loop turns again, so both states have to come out of the start()
  // call itself; kPlaying does not wait for the page to load.
  EXPECT_EQ(states, (std::vector<int32_t>{WebPagePlayer::kConnecting, WebPagePlayer::kPlaying}))
      << "synchronously within start";
  spin(300);
  QWidget* window = webWindow();
  ASSERT_NE(window, nullptr);
  auto* view = window->findChild<QWebEngineView*>();
  ASSERT_NE(view, nullptr);
  // The title comes from the data: URL, so loading needs no network; the loop ends at the title or
  // after 20 seconds, looking every 50 ms.
  QElapsedTimer t;
  t.start();
  while (view->title() != QLatin1String("station") && t.elapsed() < 20000) spin(50);
  EXPECT_EQ(view->title(), QStringLiteral("station")) << "the station's page did not load";

  player->stop();
  EXPECT_EQ(states, (std::vector<int32_t>{WebPagePlayer::kConnecting, WebPagePlayer::kPlaying,
                                          WebPagePlayer::kStopping, WebPagePlayer::kStopped}));
  spin(200);
  EXPECT_EQ(webWindow(), nullptr);
}

TEST_F(WebPlayerFixture, ClosingTheWindowByHandStopsThePlayer) {
  std::vector<int32_t> states;
  auto player = makePlayer(states);
  player->start();
  spin(300);
  QWidget* window = webWindow();
  ASSERT_NE(window, nullptr);
  window->close();
  spin(200);
  EXPECT_EQ(player->state(), WebPagePlayer::kStopped);
  EXPECT_EQ(states, (std::vector<int32_t>{WebPagePlayer::kConnecting, WebPagePlayer::kPlaying,
                                          WebPagePlayer::kStopping, WebPagePlayer::kStopped}));
  player->stop();  // the owner's own stop afterwards changes nothing harmful
  EXPECT_EQ(player->state(), WebPagePlayer::kStopped);
}

TEST(WebPlayerHeadless, WithoutAWindowHostAWebStreamFails) {
  WebPlayerHost::setShared(nullptr);
  auto player = WebPagePlayer::create(QUrl(QStringLiteral("http://127.0.0.1:1/")), 1.0f,
                                      WebPlayerHost::shared());
  player->start();
  EXPECT_EQ(player->state(), WebPagePlayer::kFailed);
}

namespace {

// Stands in for the window, so a test can close it by hand or break it the
// way a browser that dies would.
struct FakeHost : WebPlayerHost {
  // Counts into the host by reference, since the player owns the window through a unique_ptr and
  // the count has to be readable after the window is gone.
  struct Window : WebPlayerWindow {
    explicit Window(int& closes) : closes_(closes) {}
    void close() override { ++closes_; }
    int& closes_;
  };
  int opens = 0;
  int closes = 0;
  std::function<void()> closedByUser;
  std::function<void()> failed;
  // Keeps the two callbacks instead of calling them, so a test chooses when the window closes or
  // fails; a second open() would replace them.
  std::unique_ptr<WebPlayerWindow> open(const QUrl&, std::function<void()> closed,
                                        std::function<void()> fail) override {
    ++opens;
    closedByUser = std::move(closed);
    failed = std::move(fail);
    return std::make_unique<Window>(closes);
  }
};

using Changes = std::vector<std::pair<int32_t, bool>>;

// A page player on `host` whose every state change lands in `changes`.
std::shared_ptr<WebPagePlayer> watchedPage(FakeHost& host, Changes& changes, float volume = 1.0f) {
  auto player =
      WebPagePlayer::create(QUrl(QStringLiteral("http://127.0.0.1:1/page.html")), volume, &host);
  player->addStateObserver([&changes](int32_t s, bool flag) { changes.emplace_back(s, flag); });
  return player;
}

}  // namespace

TEST(WebPagePlayerReports, AWindowThatFailsIsAFailureTheOwnerMovesOnFrom) {
  FakeHost host;
  Changes changes;
  auto player = watchedPage(host, changes);
  player->start();
  // Stops the test if no window was opened, because host.failed would then be empty and calling it
  // would throw.
  ASSERT_EQ(host.opens, 1);
  host.failed();
  // The stop flag is clear on the 5: a failure of its own, not a stop's.
  EXPECT_EQ(
      changes,
      (Changes{{Player::kConnecting, false}, {Player::kPlaying, false}, {Player::kFailed, false}}));
  EXPECT_EQ(player->state(), Player::kFailed);

  player->stop();
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(changes.back(), (std::pair<int32_t, bool>{Player::kStopped, true}));
}

TEST(WebPagePlayerReports, ClosedByHandItStopsAndClosesTheWindow) {
  FakeHost host;
  Changes changes;
  auto player = watchedPage(host, changes, 0.5f);
  player->start();
  host.closedByUser();
  // The flag stays false through kStopping and kStopped, because nobody called stop(); an owner's
  // stop reports true, as in the failure test.
  EXPECT_EQ(changes, (Changes{{Player::kConnecting, false},
                              {Player::kPlaying, false},
                              {Player::kStopping, false},
                              {Player::kStopped, false}}));
  // The player still calls close() on its window object, once, although the user has closed it
  // already.
  EXPECT_EQ(host.closes, 1);
}

TEST(WebPagePlayerReports, AnswersAsAPlayerWithoutThreadsOrBytes) {
  FakeHost host;
  const QUrl page(QStringLiteral("http://127.0.0.1:1/page.html"));
  auto player = WebPagePlayer::create(page, 0.5f, &host);
  EXPECT_EQ(player->state(), Player::kCreated);
  EXPECT_EQ(player->url(), page);
  EXPECT_FLOAT_EQ(player->volume(), 0.5f);
  player->setVolume(0.25f);
  EXPECT_FLOAT_EQ(player->volume(), 0.25f);
  player->start();
  EXPECT_FALSE(player->threadsRunning());
  EXPECT_TRUE(player->receivedTail().isEmpty());
  player->stop();
}

TEST(WebPagePlayerReports, APlayerLetGoWhilePlayingClosesItsWindow) {
  FakeHost host;
  Changes changes;
  auto player = watchedPage(host, changes);
  player->start();
  // Drops the last owner, so the destructor runs here. Were the callbacks in host to hold the
  // player strongly, it would live on and no close would be counted.
  player.reset();
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(changes.back(), (std::pair<int32_t, bool>{Player::kStopped, false}));
  // The window's reports after that find no player and do nothing.
  host.closedByUser();
  host.failed();
  EXPECT_EQ(host.closes, 1);
}
