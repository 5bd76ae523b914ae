// How the new surfaces look, in the light and a dark palette: the station
// table with the listener's own stations (a long name, a name like markup)
// and an empty one, the status line and the panel with the sleep timer's
// count, the Add Station dialog filled in, and the sleep timer's menu. The
// pictures are kept; the checks are those a look can be reduced to: names
// stay text, and the count fits beside the status.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "TestDisplay.h"
#include "app/PanelController.h"
#include "app/SleepTimerMenu.h"
#include "directory/DataStore.h"
#include "platform/Preferences.h"
#include "player/Session.h"
#include "player/StreamController.h"
#include "services/GoogleAnalyticsManager.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StationDialog.h"
#include "ui/StationTableModel.h"
#include "ui/StyledTextLabel.h"

using namespace velmora;
using namespace velmora::test;

namespace {

class NullPanelDelegate : public PanelControllerDelegate {
 public:
  QRect statusRectForPanelController(PanelController*) override { return {}; }
  void panelPlayPausePressed() override {}
  void changeStatusItem(bool) override {}
};

// With placeholder text, which the dialog shows in its empty fields.
QPalette darkWithPlaceholders() {
  QPalette dark = darkPalette();
  dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
  return dark;
}

TEST(OwnStationsLook, TableStatusPanelDialogAndMenuInLightAndDark) {
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  const QString longName =
      QStringLiteral("Radio Tranquillité du Grand Nord et des Îles Lointaines — Nuit Sans Fin");
  const QString markup = QStringLiteral("<b>x</b> &amp; <i>Jazz</i>");
  const QPalette light = QApplication::palette();
  const struct {
    const char* name;
    QPalette palette;
  } cases[] = {{"light", light}, {"dark", darkWithPlaceholders()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QApplication::setPalette(c.palette);
    StreamController stream(DataStore::sharedInstance());
    Session session(stream, DataStore::sharedInstance(), Preferences::shared(),
                    GoogleAnalyticsManager::sharedInstance());
    MainWindowController win(session, DataStore::sharedInstance(), Preferences::shared());
    OwnStations& own = win.ownStations();
    for (const StationRef& s : StationList(own.stations())) own.remove(s);

    // An empty list first.
    win.populateStations({}, false);
    win.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.window()));
    QTest::qWait(100);
    ASSERT_TRUE(win.window()->grab().save(
        artefact((std::string("look-empty-") + c.name + ".png").c_str())));

    const StationRef longOne = own.add(
        {longName, QStringLiteral("http://far.example/live"), QStringLiteral("Ambient"), {}});
    const StationRef marked =
        own.add({markup, QStringLiteral("http://x.example/live"), QStringLiteral("Jazz"), {}});
    ASSERT_TRUE(longOne && marked);
    win.populateStations(win.stationsForDisplay(), false);
    session.choose(longOne);
    session.startSleepTimer(std::chrono::minutes(30));
    QTest::qWait(100);
    const QString status = win.window()->txtStationDescription->text();
    EXPECT_TRUE(status.endsWith(QStringLiteral("sleep timer 30:00"))) << qPrintable(status);
    EXPECT_EQ(win.tableModel()->index(1, StationTableModel::Name).data().toString(), markup);
    EXPECT_EQ(win.window()->txtStationName->text(), longName);
    ASSERT_TRUE(win.window()->grab().save(
        artefact((std::string("look-own-stations-") + c.name + ".png").c_str())));

    // The panel: a long name and the count fit, shortened.
    NullPanelDelegate delegate;
    PanelController panel(&delegate);
    panel.follow(session);
    panel.setStationInfo(longOne, 6, false);
    panel.stationLabel()->parentWidget()->window()->show();
    QTest::qWait(100);
    const QString panelText = panel.stationLabel()->styledText().plainText();
    EXPECT_TRUE(panelText.endsWith(QStringLiteral("sleep timer 30:00"))) << qPrintable(panelText);
    ASSERT_TRUE(panel.stationLabel()->window()->grab().save(
        artefact((std::string("look-panel-") + c.name + ".png").c_str())));
    panel.stationLabel()->window()->hide();

    // The dialog, filled in with a name like markup: it stays as typed.
    StationDialog dialog(own, nullptr, OwnStations::fieldsOf(*marked), win.window());
    dialog.lblProblem->setText(own.problemWith(OwnStations::fieldsOf(*marked)));
    dialog.lblProblem->show();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(100);
    EXPECT_EQ(dialog.lblProblem->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog.lblProblem->text().contains(markup));
    ASSERT_TRUE(
        dialog.grab().save(artefact((std::string("look-dialog-") + c.name + ".png").c_str())));
    dialog.hide();

    SleepTimerMenu menu(session);
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::qWait(100);
    ASSERT_TRUE(menu.grab().save(artefact((std::string("look-menu-") + c.name + ".png").c_str())));
    menu.hide();
    session.cancelSleepTimer();
    for (const StationRef& s : StationList(own.stations())) own.remove(s);
  }
  QApplication::setPalette(light);
}

}  // namespace
