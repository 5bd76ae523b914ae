// Velmora on the desktop's session bus, as the desktop sees it: an MPRIS2
// media player driven by playerctl, and the notifications it sends to a
// notification server of the test's own, all on a private bus
// (dbus-run-session), against a real velmora-directory whose stations play a
// private Icecast, whose title is changed through its admin interface.
#include <QApplication>
#include <QColor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include "ChildProcess.h"
#include "DirectoryServer.h"
#include "Launch.h"
#include "NotificationServer.h"
#include "PrivateIcecast.h"
#include "PulseServer.h"
#include "QtPrinters.h"
#include "SeedStations.h"
#include "SessionBus.h"
#include "TestServices.h"
#include "Wait.h"
#include "app/MenuController.h"
#include "app/Mpris.h"
#include "app/Notifier.h"
#include "directory/DataStore.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/StreamController.h"
#include "player/Streamer.h"
#include "ui/Controls.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StationDialog.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Drives the player from outside over the session bus, then checks both what the desktop is told
// and what the window and controllers show. The fixture launches the whole application once its
// stream server, audio server and directory are up, and its tests send commands through playerctl,
// a raw bus call or the controllers themselves. The two Notifier tests leave the application out
// and pair a Notifier directly with the test's notification server. Effects arrive through the
// event loop, so expected changes are polled with waitFor, while things that must not happen are
// given a fixed pause before the check.
class MprisTest : public testing::Test {
 protected:
  // Holds the output files of the playerctl runs. Declared first, so it is destroyed last, after
  // the members below are gone.
  QTemporaryDir dir;
  PrivateIcecast icecast;
  QString mount;  // its MP3 mount
  PulseServer pulse;
  DirectoryServer directory;
  // Both are filled in by launchVelmora and handed to endVelmora in TearDown, so the application
  // ends before the servers above are destroyed.
  std::unique_ptr<StreamController> controller;
  std::unique_ptr<MenuController> menu;
  // Borrowed from menu and not owned; it stays null if SetUp stops before the launch.
  MainWindowController* win = nullptr;

  // The order matters: the seed needs the Icecast mount's address, and the environment variables
  // need the running directory's address and must be set before the launch. A failed ASSERT
  // returns from here and GoogleTest skips the test body, but TearDown still runs, possibly with
  // nothing launched.
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        << "run under dbus-run-session";
    ASSERT_TRUE(pulse.start()) << qPrintable(pulse.error());
    pulse.exportToThisProcess();
    QString why;
    ASSERT_TRUE(icecast.start(&why)) << qPrintable(why);
    mount = icecast.url();

    DirectoryServer::Options o;
    o.demo = false;
    o.latestVersion = QStringLiteral("0.0.9");
    // Both stations play the same mount, so a title set on the Icecast reaches whichever of them
    // is chosen.
    o.seed = stationsPlaying({"Alpha Radio", "Bravo Radio"}, mount.toStdString());
    ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());
    qputenv("VELMORA_DIRECTORY_URL", directory.url().toUtf8());
    qputenv("VELMORA_API_KEY", DirectoryServer::kKey);
    const auto loaded = launchVelmora(controller, menu);
    win = menu->mainWindowController();
    // Testing the count instead of waiting for the next signal also accepts a list that came in
    // before this wait began.
    ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }));
    ASSERT_NE(menu->mpris(), nullptr) << "not on the session bus";
  }

  void TearDown() override { endVelmora(menu, controller); }

  // playerctl's answer, the event loop turning meanwhile (it calls us).
  QString playerctl(const QStringList& args) {
    // Gives each run a file of its own, so an answer is not mixed up with that of an earlier or
    // nested call.
    static int n = 0;
    ChildProcess p;
    ChildProcess::Options o;
    o.stdoutFile = dir.filePath(QStringLiteral("playerctl-%1.out").arg(++n));
    if (!p.start(QStringLiteral("playerctl"),
                 QStringList{QStringLiteral("-p"), QStringLiteral("velmora")} + args, o))
      return QStringLiteral("(playerctl did not start)");
    // A blocking wait would stall, since playerctl needs answers from this very process. After ten
    // seconds the wait gives up and whatever was written so far is returned.
    waitFor([&] { return !p.running(); }, 10000);
    QFile out(o.stdoutFile);
    // Trimming drops the newline playerctl ends its answer with, so callers can compare against
    // bare words.
    return out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()).trimmed() : QString();
  }
  // Starts a new playerctl for every poll, so pass only queries such as status or metadata: a
  // command such as next would be carried out again on each try.
  bool playerctlSays(const QStringList& args, const QString& expected, int ms = 15000) {
    return waitFor([&] { return playerctl(args) == expected; }, ms);
  }
};

TEST_F(MprisTest, PlayerctlSeesAndDrivesPlaybackAndHearsEveryChange) {
  // What the desktop's media widget hears: each change as it happens.
  ChildProcess follow;
  ChildProcess::Options fo;
  fo.stdoutFile = dir.filePath(QStringLiteral("follow.out"));
  // Started before any command is sent, so that its first line is the state before playback.
  ASSERT_TRUE(follow.start(QStringLiteral("playerctl"),
                           {QStringLiteral("-p"), QStringLiteral("velmora"),
                            QStringLiteral("--follow"), QStringLiteral("status")},
                           fo));
  // Reads the whole file afresh on each call. Skipping empty parts drops the piece after the last
  // newline: "Stopped\nPlaying\n" gives two entries, not three.
  const auto followed = [&] {
    QFile f(fo.stdoutFile);
    return f.open(QIODevice::ReadOnly)
               ? QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
               : QStringList();
  };
  ASSERT_TRUE(icecast.setTitle(QStringLiteral("Night Train")));

  EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
  // The next key with nothing chosen plays the first station of the list.
  playerctl({QStringLiteral("next")});
  ASSERT_TRUE(playerctlSays({QStringLiteral("status")}, QStringLiteral("Playing")));
  // The line before checks what the desktop is told, this one what the player itself has reached;
  // the metadata checks below need both.
  ASSERT_TRUE(waitFor([&] { return controller->streamerState() == Player::kPlaying; }));
  EXPECT_EQ(win->chosenStation()->mainText, QStringLiteral("Alpha Radio"));
  // The stream's title goes out as the track title and the station's name as its artist. The
  // message's extra playerctl run happens only when the check fails.
  EXPECT_TRUE(playerctlSays({QStringLiteral("metadata"), QStringLiteral("--format"),
                             QStringLiteral("{{xesam:title}}|{{xesam:artist}}")},
                            QStringLiteral("Night Train|Alpha Radio")))
      << qPrintable(playerctl({QStringLiteral("metadata")}));
  EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")}),
            QLatin1Char('\'') + Mpris::trackId(QStringLiteral("alpha-radio")).path() +
                QLatin1Char('\''));  // playerctl quotes object paths
  EXPECT_TRUE(playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:url")})
                  .endsWith(QLatin1String("/sine.mp3")));

  // The volume is the slider's, both ways.
  playerctl({QStringLiteral("volume"), QStringLiteral("0.4")});
  // The bus counts volume from 0 to 1 and the slider in hundredths, so 0.4 becomes 40 and, the
  // other way, 65 becomes 0.65.
  EXPECT_TRUE(waitFor([&] { return win->window()->volumeSlider->value() == 40; }));
  win->window()->volumeSlider->setValue(65);
  EXPECT_NEAR(playerctl({QStringLiteral("volume")}).toDouble(), 0.65, 0.001);

  // Next and previous walk the list, round at the ends.
  playerctl({QStringLiteral("next")});
  ASSERT_TRUE(
      waitFor([&] { return win->chosenStation()->mainText == QLatin1String("Bravo Radio"); }));
  playerctl({QStringLiteral("next")});
  ASSERT_TRUE(
      waitFor([&] { return win->chosenStation()->mainText == QLatin1String("Alpha Radio"); }));
  playerctl({QStringLiteral("previous")});
  ASSERT_TRUE(
      waitFor([&] { return win->chosenStation()->mainText == QLatin1String("Bravo Radio"); }));

  // Stop, and play-pause to start again; pause stops a live station too.
  playerctl({QStringLiteral("stop")});
  ASSERT_TRUE(playerctlSays({QStringLiteral("status")}, QStringLiteral("Stopped")));
  EXPECT_FALSE(win->isPlaying());
  playerctl({QStringLiteral("play-pause")});
  ASSERT_TRUE(playerctlSays({QStringLiteral("status")}, QStringLiteral("Playing")));
  playerctl({QStringLiteral("pause")});
  ASSERT_TRUE(playerctlSays({QStringLiteral("status")}, QStringLiteral("Stopped")));

  // Any address opens as a station of its own, through the resolver; what
  // is not on the network does not.
  playerctl({QStringLiteral("open"), mount});
  // The pause above left playback stopped, so a playing state here has to come from the opened
  // address.
  ASSERT_TRUE(waitFor([&] { return controller->streamerState() == Player::kPlaying; }))
      << qPrintable(win->window()->txtStationName->text());
  // An empty id marks a station that did not come from the directory.
  EXPECT_TRUE(win->chosenStation()->stationId.isEmpty());
  // With no name to show, the label is made of host and path, leaving out scheme and port: host h,
  // port 8000 and path /sine.mp3 read as "h/sine.mp3".
  EXPECT_EQ(win->window()->txtStationName->text(), QUrl(mount).host() + QUrl(mount).path());
  // No directory station to keep as a favourite: the heart keeps it as a
  // station of the listener's own, its address tried and kept.
  ASSERT_FALSE(win->window()->btnFavorites->isHidden());
  EXPECT_EQ(win->window()->btnFavorites->toolTip(), QStringLiteral("Keep as Your Station"));
  QTest::mouseClick(win->window()->btnFavorites, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return win->stationDialog() && win->stationDialog()->isVisible(); }));
  EXPECT_EQ(win->stationDialog()->addressField->text(), mount);
  QTest::mouseClick(win->stationDialog()->btnSave, Qt::LeftButton);
  // The dialog is gone only once saving has succeeded, and the address is tried first, hence the
  // longer limit.
  ASSERT_TRUE(waitFor([&] { return !win->stationDialog(); }, 20000));
  ASSERT_EQ(win->ownStations().stations().size(), 1);
  // Keeping the station makes the saved entry the chosen one, and the status check below shows
  // that playback carries on through the switch.
  EXPECT_EQ(win->chosenStation(), win->ownStations().stations().first());
  EXPECT_EQ(win->window()->btnFavorites->toolTip(), QStringLiteral("Remove from Your Stations"));
  EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
  const StationRef opened = win->chosenStation();
  playerctl({QStringLiteral("open"), QStringLiteral("file:///etc/passwd")});
  // A refusal gives nothing to wait for, so the test allows half a second for a wrong change to
  // show.
  QTest::qWait(500);
  EXPECT_EQ(win->chosenStation(), opened);
  EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));

  // Every change reached the follower, in order.
  const QStringList seen = followed();
  follow.stop(SIGINT);
  // The commands above lead through Stopped, Playing, Stopped, Playing, Stopped and Playing. Five
  // is a floor, not an exact count.
  ASSERT_GE(seen.size(), 5) << qPrintable(seen.join(QLatin1Char(',')));
  EXPECT_EQ(seen.first(), QStringLiteral("Stopped"));
  // Only two states occur here, so they must alternate. Playing twice in a row means either a
  // repeated signal or a Stopped lost in between.
  for (qsizetype i = 1; i < seen.size(); ++i)
    EXPECT_NE(seen[i], seen[i - 1])
        << "a change heard twice, or a change missed: " << qPrintable(seen.join(QLatin1Char(',')));
}

TEST_F(MprisTest, RaiseShowsTheWindowAndTheRootSaysWhatVelmoraIs) {
  win->window()->close();
  ASSERT_FALSE(win->window()->isVisible());
  QDBusMessage raise = QDBusMessage::createMethodCall(
      QLatin1String(Mpris::kService), QLatin1String(Mpris::kPath),
      QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise"));
  // Sent without blocking, because the receiver lives in this process; the event loop turned by
  // waitFor lets it act.
  QDBusConnection::sessionBus().asyncCall(raise);
  EXPECT_TRUE(waitFor([&] { return win->window()->isVisible(); }, 5000));
  const auto property = [&](const char* name) {
    return sessionBusProperty(QLatin1String(Mpris::kService), QLatin1String(Mpris::kPath),
                              QStringLiteral("org.mpris.MediaPlayer2"), QLatin1String(name));
  };
  EXPECT_EQ(property("Identity").toString(), QStringLiteral("Velmora"));
  EXPECT_EQ(property("DesktopEntry").toString(), QStringLiteral("velmora"));
  EXPECT_TRUE(property("CanRaise").toBool());
  EXPECT_FALSE(property("HasTrackList").toBool());
  EXPECT_TRUE(property("SupportedUriSchemes").toStringList().contains(QStringLiteral("http")));
}

TEST_F(MprisTest, ANewTitleIsNotifiedOnlyWhileTheListenerLooksElsewhereAndReplacesTheLast) {
  // Velmora was already launched in SetUp, so the notifier has to find a server that appears after
  // its own start.
  NotificationServer server;
  ASSERT_TRUE(server.start());
  Notifier* notifier = menu->notifier();
  ASSERT_NE(notifier, nullptr);
  // Shortens the time spent trying to reconnect, so that the failure at the end of this test comes
  // within its wait.
  controller->setReconnectForSeconds(3);
  ASSERT_TRUE(icecast.setTitle(QStringLiteral("Night Train")));

  // Looking at the window: the title is there to read, nothing pops up.
  win->showWindow();
  ASSERT_TRUE(waitFor([&] { return win->window()->isActiveWindow(); }, 5000));
  win->playAdjacentStation(1);
  ASSERT_TRUE(waitFor([&] { return controller->title() == QLatin1String("Night Train"); }));
  // The title has already arrived, so a notification for it would have had time to show by the end
  // of this pause.
  QTest::qWait(300);
  EXPECT_TRUE(server.shown.isEmpty());

  // The window closed to the tray: each new title shows, replacing the last.
  win->window()->close();
  // Counts from here on, so the first notification makes it 1. Waiting for each count before
  // setting the next title keeps the two notifications apart and in order.
  QSignalSpy shown(notifier, &Notifier::shown);
  ASSERT_TRUE(icecast.setTitle(QStringLiteral("Day & <Night>")));
  ASSERT_TRUE(waitFor([&] { return shown.count() == 1; })) << "no notification";
  ASSERT_TRUE(icecast.setTitle(QStringLiteral("Evening Train")));
  ASSERT_TRUE(waitFor([&] { return shown.count() == 2; }));
  ASSERT_EQ(server.shown.size(), 2);
  EXPECT_EQ(server.shown[0].summary, QStringLiteral("Day & <Night>"))
      << "the summary is plain text";
  EXPECT_EQ(server.shown[0].body, QStringLiteral("Alpha Radio"));
  // In the notification protocol a replaced id of 0 asks for a new notification; any other value
  // names the one to overwrite.
  EXPECT_EQ(server.shown[0].replaces, 0u);
  EXPECT_EQ(server.shown[1].summary, QStringLiteral("Evening Train"));
  EXPECT_EQ(server.shown[1].replaces, server.shown[0].id) << "piled up instead of replaced";
  EXPECT_EQ(server.shown[1].hints.value(QStringLiteral("desktop-entry")).toString(),
            QStringLiteral("velmora"));

  // Turned off in the preferences: titles stay quiet.
  Preferences::shared().setValue(QLatin1String(prefkeys::kTitleNotifications), false);
  ASSERT_TRUE(icecast.setTitle(QStringLiteral("Midnight Train")));
  // Silence proves something only once the title is known to have arrived.
  ASSERT_TRUE(waitFor([&] { return controller->title() == QLatin1String("Midnight Train"); }));
  QTest::qWait(300);
  EXPECT_EQ(server.shown.size(), 2);

  // The station goes off the air and does not come back: that is always
  // said, once, in place of the title it showed.
  icecast.stop();
  ASSERT_TRUE(waitFor([&] { return shown.count() == 3; }, 30000)) << "no failure notification";
  EXPECT_EQ(server.shown[2].summary, QStringLiteral("Alpha Radio"));
  EXPECT_EQ(server.shown[2].body,
            QStringLiteral("The station stopped and could not be reached again."));
  // The midnight title was never shown, so the notification on screen is still the evening one, at
  // index 1.
  EXPECT_EQ(server.shown[2].replaces, server.shown[1].id);
  // Urgency 2 is "critical" in the notification protocol.
  EXPECT_EQ(server.shown[2].hints.value(QStringLiteral("urgency")).toInt(), 2);
  QTest::qWait(500);
  EXPECT_EQ(server.shown.size(), 3) << "the failure said more than once";
  Preferences::shared().setValue(QLatin1String(prefkeys::kTitleNotifications), true);
}

TEST(Notifier, TheCoverTravelsAsImageDataTheServerCanDraw) {
  NotificationServer server;
  ASSERT_TRUE(server.start());
  Notifier notifier(QDBusConnection::sessionBus());
  QImage cover(300, 200, QImage::Format_RGB32);
  cover.fill(QColor(10, 20, 30));
  QSignalSpy shown(&notifier, &Notifier::shown);
  // The station comes first and the title second, though the title becomes the summary and the
  // station the body.
  notifier.nowPlaying(QStringLiteral("Harbour FM"), QStringLiteral("Song"), cover);
  ASSERT_TRUE(waitFor([&] { return shown.count() == 1; }, 5000));
  const QDBusArgument arg =
      server.shown[0].hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
  int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
  bool alpha = false;
  QByteArray pixels;
  arg.beginStructure();
  // The fields of the image structure must be read in exactly this order, as a D-Bus argument is
  // taken apart in sequence.
  arg >> width >> height >> stride >> alpha >> bits >> channels >> pixels;
  arg.endStructure();
  EXPECT_EQ(width, 128);
  // The longer side sets the scale: 300 becomes 128, and 200 × 128 / 300 = 85.3, which gives 85.
  EXPECT_EQ(height, 85) << "scaled within 128 pixels, its shape kept";
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(channels, 4);
  EXPECT_TRUE(alpha);
  // Rows are stride bytes apart; with four bytes to a pixel and no padding that is 512 × 85 =
  // 43520 bytes.
  ASSERT_EQ(pixels.size(), qsizetype(stride) * height);
  // The fill colour 10, 20, 30 in hexadecimal, followed by full opacity: the source image has no
  // alpha channel, yet one is sent.
  EXPECT_EQ(QByteArray(pixels.constData(), 4), QByteArray("\x0a\x14\x1e\xff", 4)) << "RGBA";
  // Sent back to back, the second waits for the server's answer to the
  // first and replaces the same notification.
  notifier.nowPlaying(QStringLiteral("Harbour FM"), QStringLiteral("Two"), {});
  notifier.nowPlaying(QStringLiteral("Harbour FM"), QStringLiteral("Three"), {});
  ASSERT_TRUE(waitFor([&] { return shown.count() == 3; }, 5000));
  EXPECT_EQ(server.shown[1].replaces, server.shown[0].id);
  // A replaced notification keeps its id, so the third names the first one's id just as the second
  // did.
  EXPECT_EQ(server.shown[2].replaces, server.shown[0].id);
}

TEST(Notifier, BodiesAreEscapedOnlyForServersThatReadMarkup) {
  // Server and notifier are made anew in each pass, so the answer about markup from one pass
  // cannot carry over to the next.
  for (const bool markup : {true, false}) {
    NotificationServer server;
    // Set before the server starts, so that the notifier's question already meets the reduced
    // list, which names bodies but no markup in them.
    if (!markup) server.capabilities = QStringList{QStringLiteral("body")};
    ASSERT_TRUE(server.start());
    Notifier notifier(QDBusConnection::sessionBus());
    // The answer raises no signal the test watches, and a body sent before it came could be
    // written for the wrong kind of server.
    QTest::qWait(300);  // its question about markup answered
    QSignalSpy shown(&notifier, &Notifier::shown);
    notifier.nowPlaying(QStringLiteral("Rock & <Roll> FM"), QStringLiteral("Song"), {});
    ASSERT_TRUE(waitFor([&] { return shown.count() == 1; }, 5000));
    // With markup, the ampersand and both angle brackets are written as entities so that the
    // server draws the original name; without it, entities would appear literally, so the name
    // goes out unchanged.
    EXPECT_EQ(server.shown[0].body, markup ? QStringLiteral("Rock &amp; &lt;Roll&gt; FM")
                                           : QStringLiteral("Rock & <Roll> FM"));
  }
}

}  // namespace
