// Recording from the window and the tray, as a listener does it under Xvfb:
// a station of a real velmora-directory plays a private Icecast whose title
// is changed through its admin interface; the record button, the tray
// menu's entry, the tray panel's button and Ctrl+R start and stop it, the
// status line, the panel and the tray say so, a new title begins a new file, a stop of the station
// ends it, and a folder that cannot be written is told.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "Catalogue.h"
#include "Database.h"
#include "DirectoryServer.h"
#include "Launch.h"
#include "PrivateIcecast.h"
#include "PulseServer.h"
#include "QtPrinters.h"
#include "TestDisplay.h"
#include "Wait.h"
#include "app/MenuController.h"
#include "app/PanelController.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/Session.h"
#include "player/StreamController.h"
#include "ui/Controls.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StyledTextLabel.h"
#include "ui/TableViews.h"

using namespace velmora;
using namespace velmora::test;

namespace {

bool decodes(const QString& path) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
  return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

class RecordingWindow : public testing::Test {
 protected:
  PrivateIcecast icecast;
  PulseServer pulse;
  DirectoryServer directory;
  QTemporaryDir music;
  std::unique_ptr<StreamController> controller;
  std::unique_ptr<MenuController> menu;
  MainWindow* view = nullptr;

  void SetUp() override {
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    ASSERT_TRUE(pulse.start()) << qPrintable(pulse.error());
    pulse.exportToThisProcess();
    QString why;
    ASSERT_TRUE(icecast.start(&why)) << qPrintable(why);
    DirectoryServer::Options o;
    o.demo = false;
    o.latestVersion = QStringLiteral("0.0.9");
    const std::string address = icecast.url().toStdString();
    o.seed = [address](const std::string& path) {
      directory::Database db(path);
      directory::Transaction t(db.connection());
      directory::StationRecord s;
      s.id = "alpha-radio";
      s.source = "test";
      s.name = "Alpha Radio";
      s.genre = "Folk";
      s.popularity = 900;
      s.streams = {{"mp3", address}};
      directory::Catalogue::upsert(db.connection(), s);
      directory::Catalogue::refreshSearch(db.connection());
      t.commit();
    };
    ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());
    qputenv("VELMORA_DIRECTORY_URL", directory.url().toUtf8());
    qputenv("VELMORA_API_KEY", DirectoryServer::kKey);
    const auto loaded = launchVelmora(controller, menu);
    view = menu->mainWindowController()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QApplication::setActiveWindow(view);  // no window manager on the test display
    ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }));
    Preferences::shared().setValue(QLatin1String(prefkeys::kRecordingFolder), folder());
  }

  void TearDown() override {
    Preferences::shared().remove(QLatin1String(prefkeys::kRecordingFolder));
    endVelmora(menu, controller);
  }

  QString folder() const { return music.filePath(QStringLiteral("Radio")); }
  Session& session() const { return menu->mainWindowController()->session(); }
  QString status() const { return view->txtStationDescription->text(); }
  QStringList files() const {
    return QDir(folder()).entryList({QStringLiteral("*.mp3")}, QDir::Files,
                                    QDir::Time | QDir::Reversed);
  }
  void clickStation(const char* name) {
    MainTableView* table = view->stationsTable;
    const StationList& stations = menu->mainWindowController()->stations();
    for (int row = 0; row < stations.size(); ++row)
      if (stations[row]->mainText == QLatin1String(name)) {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          QPoint(60, table->rowViewportPosition(row) + table->rowHeight(row) / 2));
        return;
      }
    ADD_FAILURE() << "no row " << name;
  }
  // The tray icon's menu, opened with a right click on the icon.
  QMenu* openTrayMenu() {
    const QRect icon = trayIcon();
    if (icon.width() <= 0) return nullptr;
    QProcess::execute(
        QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(icon.center().x()),
         QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("3")});
    if (!waitFor([&] { return menu->trayMenu()->isVisible(); }, 5000)) return nullptr;
    return menu->trayMenu();
  }
};

TEST_F(RecordingWindow, StartsAndStopsFromTheButtonTheTrayAndTheKeyboardAndSaysSo) {
  // Nothing plays: nothing to record.
  EXPECT_FALSE(view->btnRecord->isEnabled());
  EXPECT_FALSE(menu->recordAction()->isEnabled());

  ASSERT_TRUE(icecast.setTitle(QStringLiteral("Night Train")));
  clickStation("Alpha Radio");
  ASSERT_TRUE(waitFor([&] { return status().endsWith(QLatin1String("playing now")); }, 30000))
      << qPrintable(status());
  ASSERT_TRUE(waitFor([&] { return session().title() == QLatin1String("Night Train"); }, 30000));

  // The button starts it: the status line, the button and the tray say so,
  // and a file named after the title is begun in the chosen folder.
  ASSERT_TRUE(view->btnRecord->isEnabled());
  EXPECT_EQ(view->btnRecord->accessibleName(), QStringLiteral("Record"));
  QTest::mouseClick(view->btnRecord, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return session().isRecording(); }));
  EXPECT_TRUE(status().endsWith(QLatin1String("recording"))) << qPrintable(status());
  EXPECT_EQ(view->btnRecord->accessibleName(), QStringLiteral("Stop Recording"));
  EXPECT_EQ(view->btnRecord->image(), QStringLiteral("recording"));
  EXPECT_EQ(menu->recordAction()->text(), QStringLiteral("Stop Recording"));
  ASSERT_TRUE(waitFor([&] { return !session().recordingFile().isEmpty(); }, 10000));
  EXPECT_EQ(session().recordingFile(), QDir(folder()).filePath(QStringLiteral("Night Train.mp3")));
  EXPECT_TRUE(view->btnRecord->toolTip().contains(QLatin1String("Night Train.mp3")))
      << qPrintable(view->btnRecord->toolTip());

  // A new title, a new file.
  ASSERT_TRUE(icecast.setTitle(QStringLiteral("Midnight Train")));
  ASSERT_TRUE(waitFor([&] { return files().size() == 2; }, 30000))
      << qPrintable(files().join(u','));
  EXPECT_EQ(files(),
            (QStringList{QStringLiteral("Night Train.mp3"), QStringLiteral("Midnight Train.mp3")}));
  QTest::qWait(1500);
  ASSERT_TRUE(view->grab().save(artefact("recording.png")));

  // The tray menu stops it; both files play.
  QMenu* tray = openTrayMenu();
  ASSERT_NE(tray, nullptr) << "no tray icon on the test display";
  QTest::mouseClick(tray, Qt::LeftButton, {}, tray->actionGeometry(menu->recordAction()).center());
  ASSERT_TRUE(waitFor([&] { return !session().isRecording(); }));
  EXPECT_TRUE(status().endsWith(QLatin1String("playing now"))) << qPrintable(status());
  EXPECT_EQ(menu->recordAction()->text(), QStringLiteral("Record"));
  for (const QString& f : files())
    EXPECT_TRUE(decodes(QDir(folder()).filePath(f))) << qPrintable(f);

  // Ctrl+R starts it again (the same title: a numbered file beside the
  // first, never over it).
  QApplication::setActiveWindow(view);
  QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return session().isRecording(); }));
  ASSERT_TRUE(waitFor([&] { return files().size() == 3; }, 10000));
  EXPECT_EQ(files().value(2), QStringLiteral("Midnight Train (2).mp3"));

  // The tray's panel says so, and its button stops and starts it.
  const QRect icon = trayIcon();
  QProcess::execute(
      QStringLiteral("xdotool"),
      {QStringLiteral("mousemove"), QString::number(icon.center().x()),
       QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("1")});
  PanelController* panel = menu->panelController();
  ASSERT_TRUE(waitFor([&] { return panel->window() && panel->window()->isVisible(); }, 5000));
  const auto panelStatus = [&] { return panel->stationLabel()->styledText().plainText(); };
  EXPECT_TRUE(panelStatus().endsWith(QLatin1String("recording"))) << qPrintable(panelStatus());
  EXPECT_EQ(panel->recordButton()->accessibleName(), QStringLiteral("Stop Recording"));
  QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !session().isRecording(); }));
  EXPECT_TRUE(panelStatus().endsWith(QLatin1String("playing now"))) << qPrintable(panelStatus());
  EXPECT_EQ(panel->recordButton()->accessibleName(), QStringLiteral("Record"));
  QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return files().size() == 4; }, 10000));
  EXPECT_EQ(files().value(3), QStringLiteral("Midnight Train (3).mp3"));
  QTest::keyClick(panel->window(), Qt::Key_Escape);

  // Stopping the station ends it.
  QTest::qWait(1000);
  QTest::mouseClick(view->btnPlay, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !session().isPlaying(); }));
  EXPECT_FALSE(session().isRecording());
  EXPECT_FALSE(view->btnRecord->isEnabled());
  for (const QString& f : files())
    EXPECT_TRUE(decodes(QDir(folder()).filePath(f))) << qPrintable(f);
}

TEST_F(RecordingWindow, AFolderThatCannotBeWrittenIsToldAndNothingStarts) {
  // A file where the folder should be, its name like markup: the message
  // shows it as it stands.
  QFile blocker(music.filePath(QStringLiteral("<b>x &amp;")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString unwritable = music.filePath(QStringLiteral("<b>x &amp;/Velmora"));
  Preferences::shared().setValue(QLatin1String(prefkeys::kRecordingFolder), unwritable);
  clickStation("Alpha Radio");
  ASSERT_TRUE(waitFor([&] { return status().endsWith(QLatin1String("playing now")); }, 30000));
  QTest::mouseClick(view->btnRecord, Qt::LeftButton);
  ASSERT_TRUE(waitFor(
      [&] { return view->lblListStatus->text().startsWith(QLatin1String("Cannot record into")); },
      5000))
      << qPrintable(view->lblListStatus->text());
  EXPECT_TRUE(view->lblListStatus->text().contains(unwritable));
  EXPECT_EQ(view->lblListStatus->textFormat(), Qt::PlainText);
  ASSERT_TRUE(view->grab().save(artefact("recording-refused.png")));
  EXPECT_FALSE(session().isRecording());
  EXPECT_TRUE(status().endsWith(QLatin1String("playing now")));
  EXPECT_EQ(view->btnRecord->accessibleName(), QStringLiteral("Record"));
}

}  // namespace
