// Web-only stations play in a window of their own.
#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/WebPlayerWindowController.h"
#include "directory/Stream.h"
#include "player/Streamer.h"

using namespace velmora;

namespace {

struct WebPlayerFixture : testing::Test {
  WebPlayerWindowHost host;
  void SetUp() override { WebPlayerHost::setShared(&host); }
  void TearDown() override { WebPlayerHost::setShared(nullptr); }

  std::shared_ptr<Streamer> makePlayer(std::vector<int32_t>& states) {
    auto stream = std::make_shared<Stream>();
    stream->format = QStringLiteral("web");
    stream->url = QStringLiteral("data:text/html,<title>station</title><p>on air</p>");
    auto player = Streamer::create(QUrl(stream->url), 1.0f, stream);
    player->addStateObserver([&states](int32_t s, bool) { states.push_back(s); });
    return player;
  }
};

void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents();
}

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
  EXPECT_EQ(states, (std::vector<int32_t>{Streamer::kConnecting, Streamer::kPlaying}))
      << "synchronously within start";
  spin(300);
  QWidget* window = webWindow();
  ASSERT_NE(window, nullptr);
  auto* view = window->findChild<QWebEngineView*>();
  ASSERT_NE(view, nullptr);
  QElapsedTimer t;
  t.start();
  while (view->title() != QLatin1String("station") && t.elapsed() < 20000) spin(50);
  EXPECT_EQ(view->title(), QStringLiteral("station")) << "the station's page did not load";

  player->stop();
  EXPECT_EQ(states, (std::vector<int32_t>{Streamer::kConnecting, Streamer::kPlaying,
                                          Streamer::kStopping, Streamer::kStopped}));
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
  EXPECT_EQ(player->state(), Streamer::kStopped);
  EXPECT_EQ(states, (std::vector<int32_t>{Streamer::kConnecting, Streamer::kPlaying,
                                          Streamer::kStopping, Streamer::kStopped}));
  player->stop();  // the owner's own stop afterwards changes nothing harmful
  EXPECT_EQ(player->state(), Streamer::kStopped);
}

TEST(WebPlayerHeadless, WithoutAWindowHostAWebStreamFails) {
  WebPlayerHost::setShared(nullptr);
  auto stream = std::make_shared<Stream>();
  stream->format = QStringLiteral("web");
  auto player = Streamer::create(QUrl(QStringLiteral("http://127.0.0.1:1/")), 1.0f, stream);
  player->start();
  EXPECT_EQ(player->state(), Streamer::kFailed);
}
