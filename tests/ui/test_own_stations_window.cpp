// The listener's own stations in the window under Xvfb, as they are added,
// played, searched, changed and removed: "Add Station…" from the window's
// menu and the tray's, the address tried against a private Icecast (and an
// address where nobody answers), the table's menu, the heart button.
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "LiveWindowTest.h"
#include "QtPrinters.h"
#include "app/MenuController.h"
#include "ui/Controls.h"
#include "ui/StationDialog.h"
#include "ui/StationTableModel.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Drives the main window with synthetic mouse and key events and reads back what the listener
// would see. One long test carries two own stations through their life; each step builds on the
// list the last one left, so the order matters. The fixture's helpers look the dialog and the rows
// up afresh on each call, because both come and go. A wait with a time limit usually stands
// between an action and its check, since results arrive through the event loop.
class OwnStationsWindow : public LiveWindowTest {
 protected:
  MainWindowController& win() const { return *menu->mainWindowController(); }
  // Null once the dialog has gone, which is how the test learns that a save went through. Call it
  // again after a click on Save instead of keeping the pointer.
  StationDialog* dialog() const { return win().stationDialog(); }
  // Reads the model through its display and accessible roles. The favourite column's accessible
  // text tells an own station, so one row comes out as "Nowhere FM (own)" and a directory row as
  // plain "Alpha Radio".
  QStringList rows() const {
    QStringList out;
    const StationTableModel* model = win().tableModel();
    for (int r = 0; r < model->rowCount(); ++r)
      out << model->index(r, StationTableModel::Name).data().toString() +
                 (model->index(r, StationTableModel::Favorite)
                              .data(Qt::AccessibleTextRole)
                              .toString() == QLatin1String("Your own station")
                      ? QStringLiteral(" (own)")
                      : QString());
    return out;
  }
  // Searches the window's station list, so the result is a table row only while list and model
  // keep the same order. The first of equal names wins; -1 means not found, which rowMenu rejects
  // before using it.
  int rowOf(const QString& name) const {
    const StationList& list = win().stations();
    for (int r = 0; r < list.size(); ++r)
      if (list[r]->mainText == name) return r;
    return -1;
  }
  // Has to return void, because ASSERT_TRUE leaves by a plain return.
  void fill(const QString& name, const QString& address, const QString& genre = {}) {
    ASSERT_TRUE(waitFor([&] { return dialog() && dialog()->isVisible(); }, 5000));
    // A field gets real keyboard focus only in the active window.
    QApplication::setActiveWindow(dialog());
    for (auto [field, text] :
         {std::pair{dialog()->nameField, name}, std::pair{dialog()->addressField, address},
          std::pair{dialog()->genreField, genre}}) {
      field->setFocus();
      // An edited station opens with its fields filled, so old text goes first. An empty genre
      // then types nothing and leaves that field blank.
      field->selectAll();
      QTest::keyClick(field, Qt::Key_Delete);
      QTest::keyClicks(field, text);
    }
  }
  // Answers the row's menu with `choice` once it shows.
  void rowMenu(const QString& name, const QString& choice) {
    const int row = rowOf(name);
    ASSERT_GE(row, 0) << qPrintable(name);
    // The timer is local and dies when rowMenu returns, so the choice can only be made while
    // sendEvent below is still running the menu's event loop. It must therefore be started before
    // the event is sent.
    QTimer chooser;
    chooser.setInterval(100);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
      auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      // No popup yet, or one that is not a QMenu: the timer keeps running and looks again 100 ms
      // later.
      if (!popup || !popup->isVisible()) return;
      // Stopped before the click, so that a tick during whatever the click opens cannot choose a
      // second time.
      chooser.stop();
      for (QAction* a : popup->actions())
        if (a->text() == choice)
          QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(a).center());
    });
    chooser.start();
    MainTableView* table = view->stationsTable;
    // A point halfway down the row, in viewport coordinates, which leave out the header. The row
    // has to be scrolled into view for the point to fall inside.
    const QPoint at(60, table->rowViewportPosition(row) + table->rowHeight(row) / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &event);
  }
};

TEST_F(OwnStationsWindow, AddedTriedPlayedSearchedChangedAndRemoved) {
  // From the window's menu; its name is text, whatever it looks like.
  QAction* appMenu = view->menuBar->actions().value(0);
  ASSERT_TRUE(appMenu && appMenu->menu());
  QTest::mouseClick(view->menuBar, Qt::LeftButton, {},
                    view->menuBar->actionGeometry(appMenu).center());
  ASSERT_TRUE(waitFor([&] { return appMenu->menu()->isVisible(); }, 5000));
  QTest::mouseClick(appMenu->menu(), Qt::LeftButton, {},
                    appMenu->menu()->actionGeometry(menu->addStationAction()).center());
  fill(QStringLiteral("<b>Night</b> Jazz &amp;"), icecast.url(), QStringLiteral("Jazz"));
  QTest::qWait(200);
  ASSERT_TRUE(dialog()->grab().save(artefact("add-station.png")));
  QTest::mouseClick(dialog()->btnSave, Qt::LeftButton);
  // Save tries the address first and the dialog closes only afterwards, hence the long limit. The
  // message asks for the dialog again, as it may have closed just after the wait gave up.
  ASSERT_TRUE(waitFor([&] { return !dialog(); }, 20000))
      << qPrintable(dialog() ? dialog()->lblProblem->text() : QString());
  EXPECT_EQ(rows(), (QStringList{QStringLiteral("<b>Night</b> Jazz &amp; (own)"),
                                 QStringLiteral("Alpha Radio")}));

  // It plays like any other; the heart lets it go.
  clickStation("<b>Night</b> Jazz &amp;");
  ASSERT_TRUE(waitFor([&] { return status().endsWith(QLatin1String("playing now")); }, 30000))
      << qPrintable(status());
  EXPECT_EQ(view->txtStationName->text(), QStringLiteral("<b>Night</b> Jazz &amp;"));
  EXPECT_TRUE(view->btnFavorites->isVisible());
  EXPECT_EQ(view->btnFavorites->toolTip(), QStringLiteral("Remove from Your Stations"));

  // The search finds it beside the directory's stations.
  view->searchField->setFocus();
  QTest::keyClicks(view->searchField, QStringLiteral("jazz"));
  // Both conditions are needed: the mode alone would not show that the results are in. Two rows
  // were listed before, and one is left once "Alpha Radio" has dropped out.
  ASSERT_TRUE(waitFor([&] { return win().isSearchMode() && rows().size() == 1; }, 10000))
      << qPrintable(rows().join(u'|'));
  EXPECT_EQ(rows().value(0), QStringLiteral("<b>Night</b> Jazz &amp; (own)"));
  view->searchField->selectAll();
  QTest::keyClick(view->searchField, Qt::Key_Backspace);
  ASSERT_TRUE(waitFor([&] { return !win().isSearchMode(); }, 10000));

  // From the tray: an address where nobody answers is told, changed or kept.
  QMenu* tray = openTrayMenu();
  ASSERT_NE(tray, nullptr) << "no tray icon on the test display";
  QTest::mouseClick(tray, Qt::LeftButton, {},
                    tray->actionGeometry(menu->addStationAction()).center());
  fill(QStringLiteral("Nowhere FM"), QStringLiteral("http://127.0.0.1:1/live"));
  QTest::mouseClick(dialog()->btnSave, Qt::LeftButton);
  // A failed try leaves the dialog open with the alert on it, so dialog() can still be followed
  // here.
  ASSERT_TRUE(waitFor([&] { return dialog()->doesNotPlayAlert(); }, 20000));
  QMessageBox* alert = dialog()->doesNotPlayAlert();
  EXPECT_EQ(alert->text(), QStringLiteral("Velmora could not play this address."));
  EXPECT_TRUE(alert->informativeText().contains(QLatin1String("127.0.0.1:1")))
      << qPrintable(alert->informativeText());
  for (QAbstractButton* b : alert->buttons())
    if (b->text() == QLatin1String("Change")) QTest::mouseClick(b, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !dialog()->doesNotPlayAlert(); }, 5000));
  ASSERT_TRUE(dialog()) << "still there to change";
  // Nothing was kept the first time, so the unchanged address is tried again and brings the same
  // alert, this time to be answered the other way.
  QTest::mouseClick(dialog()->btnSave, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return dialog()->doesNotPlayAlert(); }, 20000));
  for (QAbstractButton* b : dialog()->doesNotPlayAlert()->buttons())
    if (b->text() == QLatin1String("Keep Anyway")) QTest::mouseClick(b, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !dialog(); }, 5000));
  // Own stations come first, in the order they were added, then the directory's.
  EXPECT_EQ(rows(),
            (QStringList{QStringLiteral("<b>Night</b> Jazz &amp; (own)"),
                         QStringLiteral("Nowhere FM (own)"), QStringLiteral("Alpha Radio")}));

  // The row's menu changes one and removes the other, after asking.
  rowMenu(QStringLiteral("Nowhere FM"), QStringLiteral("Edit Station…"));
  ASSERT_TRUE(waitFor([&] { return dialog() && dialog()->isVisible(); }, 5000));
  EXPECT_EQ(dialog()->addressField->text(), QStringLiteral("http://127.0.0.1:1/live"));
  fill(QStringLiteral("Somewhere FM"), QStringLiteral("http://127.0.0.1:1/live"),
       QStringLiteral("Talk"));
  QTest::mouseClick(dialog()->btnSave, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !dialog(); }, 5000)) << "the same address is not tried again";
  EXPECT_EQ(rows().value(1), QStringLiteral("Somewhere FM (own)"));
  rowMenu(QStringLiteral("Somewhere FM"), QStringLiteral("Remove Station…"));
  ASSERT_TRUE(waitFor([&] { return win().removeStationAlert(); }, 5000));
  QMessageBox* ask = win().removeStationAlert();
  EXPECT_EQ(ask->text(), QStringLiteral("Remove “Somewhere FM” from your stations?"));
  for (QAbstractButton* b : ask->buttons())
    if (b->text() == QLatin1String("Remove")) QTest::mouseClick(b, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return rows().size() == 2; }, 5000));
  // Checks the stored list as well as the table: two were added and one removed, while the
  // directory's row belongs to the table alone.
  EXPECT_EQ(win().ownStations().stations().size(), 1);
  EXPECT_EQ(rows(), (QStringList{QStringLiteral("<b>Night</b> Jazz &amp; (own)"),
                                 QStringLiteral("Alpha Radio")}));
  ASSERT_TRUE(view->grab().save(artefact("own-stations.png")));
}

}  // namespace
