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

#include "LiveWindowTest.h"
#include "QtPrinters.h"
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

class RecordingWindow : public LiveWindowTest {
 protected:
  QTemporaryDir music;

  void SetUp() override {
    LiveWindowTest::SetUp();
    if (HasFatalFailure()) return;
    Preferences::shared().setValue(QLatin1String(prefkeys::kRecordingFolder), folder());
  }

  void TearDown() override {
    Preferences::shared().remove(QLatin1String(prefkeys::kRecordingFolder));
    LiveWindowTest::TearDown();
  }

  QString folder() const { return music.filePath(QStringLiteral("Radio")); }
  QStringList files() const {
    return QDir(folder()).entryList({QStringLiteral("*.mp3")}, QDir::Files,
                                    QDir::Time | QDir::Reversed);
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
  clickTrayIcon(1);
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
