// Velmora in the listener's language: started with LANGUAGE=de, the live
// widgets read German, the status texts keep the space they are joined by,
// and counts take their plural forms.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTranslator>

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "app/PanelController.h"
#include "app/SettingsWindow.h"
#include "app/SleepTimerMenu.h"
#include "app/Translations.h"
#include "directory/DataStore.h"
#include "directory/StationObject.h"
#include "platform/Preferences.h"
#include "player/Session.h"
#include "player/StreamController.h"
#include "player/TitleHistory.h"
#include "services/GoogleAnalyticsManager.h"
#include "ui/Controls.h"
#include "ui/HistoryModel.h"
#include "ui/HistoryWindow.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StationDialog.h"
#include "ui/StatusLine.h"
#include "ui/StyledTextLabel.h"

using namespace velmora;

namespace {

// Builds the windows, menus and the panel under a German locale and compares the texts they show
// with the expected translations. The translations are installed before the first window is made,
// because a text set during construction is looked up at that moment. Small numbered station lists
// feed the counts and the panel's status line. English plural forms are checked apart from this,
// by asking a translator directly without installing it.
StationList stations(int n) {
  StationList list;
  for (int i = 0; i < n; ++i) {
    auto s = std::make_shared<StationObject>();
    s->stationId = QString::number(i + 1);
    s->mainText = QStringLiteral("Sender %1").arg(i + 1);
    list.push_back(s);
  }
  return list;
}

// Lets a PanelController be built without a tray icon or menu behind it: it answers with an empty
// rectangle and ignores the other calls.
class NullPanelDelegate : public PanelControllerDelegate {
 public:
  QRect statusRectForPanelController(PanelController*) override { return {}; }
  void panelPlayPausePressed() override {}
  void changeStatusItem(bool) override {}
};

TEST(Translations, StartedInGermanTheWindowsReadGerman) {
  // The language comes from the environment the test is started with. Stopping here names the
  // cause at once, instead of a long list of English texts that do not match.
  ASSERT_EQ(qEnvironmentVariable("LANGUAGE"), QStringLiteral("de"));
  installTranslations({QStringLiteral(VELMORA_TRANSLATIONS_DIR)});

  // Each object is handed the one before it, so the order of declaration matters: locals are
  // destroyed in reverse, and the window controller goes before the session and the stream.
  StreamController stream(DataStore::sharedInstance());
  Session session(stream, DataStore::sharedInstance(), Preferences::shared(),
                  GoogleAnalyticsManager::sharedInstance());
  MainWindowController win(session, DataStore::sharedInstance(), Preferences::shared());
  win.populateStations(stations(2), false);
  EXPECT_EQ(win.window()->lblListStatus->text(), QStringLiteral("2 Sender"));
  // The flag selects the wording for search results. "Sender" is the same in singular and plural,
  // so this text cannot show whether the right plural form was chosen; the English test does that.
  win.populateStations(stations(1), true);
  EXPECT_EQ(win.window()->lblListStatus->text(), QStringLiteral("1 Sender gefunden"));
  EXPECT_EQ(win.window()->btnRecord->toolTip(), QStringLiteral("Aufnehmen"));
  StationDialog add(win.ownStations(), nullptr, {});
  EXPECT_EQ(add.windowTitle(), QStringLiteral("Sender hinzufügen"));
  EXPECT_EQ(add.btnSave->text(), QStringLiteral("Hinzufügen"));
  // The message quotes the address as typed, in German quotation marks, so the whole sentence is
  // compared.
  EXPECT_EQ(add.own().problemWith({QStringLiteral("X"), QStringLiteral("file:///x.mp3"), {}, {}}),
            QStringLiteral("„file:///x.mp3“ ist keine Webadresse eines Senders (http, https, mms, "
                           "rtsp oder rtmp)."));
  SleepTimerMenu sleep(session);
  EXPECT_EQ(sleep.title(), QStringLiteral("Schlaf-Timer"));
  QStringList choices;
  // Separators and hidden actions are skipped, leaving the entries a user can see, in menu order.
  for (const QAction* a : sleep.actions())
    if (!a->isSeparator() && a->isVisible()) choices << a->text();
  EXPECT_EQ(choices, (QStringList{QStringLiteral("15 Minuten"), QStringLiteral("30 Minuten"),
                                  QStringLiteral("45 Minuten"), QStringLiteral("60 Minuten"),
                                  QStringLiteral("90 Minuten"), QStringLiteral("Andere Zeit…"),
                                  QStringLiteral("Aus")}));
  EXPECT_EQ(statusline::withSleepTimer(QStringLiteral("puffert"), QStringLiteral("29:59")),
            QStringLiteral("puffert · Schlaf-Timer 29:59"));

  // The panel joins its status to the station's name by a leading space.
  NullPanelDelegate delegate;
  // The panel gets a pointer to the delegate, which is declared first and therefore outlives it.
  PanelController panel(&delegate);
  panel.setStationInfo(stations(1).front(), 2, true);
  // A translation that lost its leading space would run into the text before it. Only the end is
  // compared, so what precedes the status is left open.
  EXPECT_TRUE(panel.stationLabel()->styledText().plainText().endsWith(QLatin1String(" puffert")))
      << qPrintable(panel.stationLabel()->styledText().plainText());

  SettingsWindow settings(DataStore::sharedInstance(), Preferences::shared(), nullptr);
  EXPECT_EQ(settings.settingsTabView->tabText(int(SettingsTab::Preferences)),
            QStringLiteral("Einstellungen"));
  EXPECT_EQ(settings.chkAutostart->text(), QStringLiteral("Velmora bei der Anmeldung starten"));

  // Braces are needed: with parentheses this line would declare a function instead of an object.
  TitleHistory titles{QString()};
  HistoryWindow history(titles, session, DataStore::sharedInstance(), Preferences::shared());
  EXPECT_EQ(history.windowTitle(), QStringLiteral("Velmora-Verlauf"));
  // The ampersand marks the keyboard shortcut and is part of what text() returns, though a button
  // does not draw it.
  EXPECT_EQ(history.btnClear->text(), QStringLiteral("&Verlauf leeren…"));
  EXPECT_EQ(
      history.model()->headerData(HistoryModel::Heard, Qt::Horizontal, Qt::DisplayRole).toString(),
      QStringLiteral("Gehört"));
}

TEST(Translations, EnglishCountsTakeTheirPluralForms) {
  // Never installed, so the German texts of the running program are not affected.
  QTranslator english;
  ASSERT_TRUE(english.load(QStringLiteral("velmora_en"), QStringLiteral(VELMORA_TRANSLATIONS_DIR)));
  // Must match the context in the translation file exactly, namespace included; otherwise the
  // lookup finds nothing and returns an empty text.
  const char* context = "velmora::MainWindowController";
  const struct {
    int n;
    const char* source;
    const char* shown;
  } cases[] = {{1, "%Ln station(s)", "1 station"},
               {2, "%Ln station(s)", "2 stations"},
               {1, "%Ln station(s) found", "1 station found"},
               {12, "%Ln station(s) found", "12 stations found"}};
  for (const auto& c : cases) {
    // The count only selects the plural form here; QTranslator leaves the placeholder in the text.
    // For 12 it gives "%Ln stations found", and the next line puts the number in.
    QString text = english.translate(context, c.source, nullptr, c.n);
    text.replace(QLatin1String("%Ln"), QString::number(c.n));
    EXPECT_EQ(text, QLatin1String(c.shown)) << c.source << " " << c.n;
  }
}

}  // namespace
