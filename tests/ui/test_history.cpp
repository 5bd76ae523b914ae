// The history of the titles heard, as a listener uses it under Xvfb: a
// station of a real velmora-directory plays a private Icecast whose title
// is changed through its admin interface; the history opens with Ctrl+H,
// from the window's menu and from the tray icon's, fills as the titles
// come, copies a title, looks it up on the web, plays its station again
// and is cleared after a question.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "LiveWindowTest.h"
#include "QtPrinters.h"
#include "TestDisplay.h"
#include "UrlRecorder.h"
#include "Wait.h"
#include "app/MenuController.h"
#include "app/StatusItem.h"
#include "directory/DataStore.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/Session.h"
#include "player/StreamController.h"
#include "player/TitleHistory.h"
#include "services/GoogleAnalyticsManager.h"
#include "ui/HistoryModel.h"
#include "ui/HistoryWindow.h"
#include "ui/Ink.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StyledTextLabel.h"
#include "ui/TableViews.h"

using namespace velmora;
using namespace velmora::test;

namespace {

void clickAction(QMenu* menu, QAction* action) {
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}

class HistoryTest : public LiveWindowTest {
 protected:
  UrlRecorder browser;

  std::vector<const char*> stationNames() const override { return {"Alpha Radio", "Bravo Radio"}; }
  void beforeLaunch() override {
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    LiveWindowTest::TearDown();
  }

  bool playing(const char* name) const {
    const StationRef s = session().station();
    return s && s->mainText == QLatin1String(name) &&
           view->txtStationDescription->text().endsWith(QLatin1String("playing now"));
  }
  // The rows as "title|station", newest first.
  static QStringList rows(const HistoryWindow* history) {
    QStringList r;
    const QAbstractItemModel* m = history->view->model();
    for (int i = 0; i < m->rowCount(); ++i)
      r << m->index(i, HistoryModel::Title).data().toString() + u'|' +
               m->index(i, HistoryModel::Station).data().toString();
    return r;
  }
  QPoint rowPoint(const HistoryWindow* history, int row) const {
    return history->view->visualRect(history->view->model()->index(row, HistoryModel::Title))
        .center();
  }
  void clickRow(HistoryWindow* history, int row) {
    QTest::mouseClick(history->view->viewport(), Qt::LeftButton, {}, rowPoint(history, row));
  }
};

TEST_F(HistoryTest, TheTitlesHeardAreListedCopiedLookedUpPlayedAgainAndCleared) {
  // Ctrl+H before anything played: the empty history says what it will hold.
  QTest::keyClick(view, Qt::Key_H, Qt::ControlModifier);
  HistoryWindow* history = nullptr;
  ASSERT_TRUE(waitFor([&] {
    history = menu->historyWindow();
    return history && history->isVisible();
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
  EXPECT_TRUE(history->lblEmpty->isVisible());
  EXPECT_FALSE(history->lblEmpty->text().isEmpty());
  for (QPushButton* b : {history->btnPlay, history->btnCopy, history->btnSearch, history->btnClear})
    EXPECT_FALSE(b->isEnabled()) << qPrintable(b->text());
  ASSERT_TRUE(history->grab().save(artefact("history-empty.png")));
  // Escape closes it; the window's menu brings it back.
  QApplication::setActiveWindow(history);
  QTest::keyClick(history->view, Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return !menu->historyWindow(); }));

  QApplication::setActiveWindow(view);
  QMenuBar* bar = view->menuBar;
  QAction* appMenu = bar->actions().value(0);
  ASSERT_TRUE(appMenu && appMenu->menu());
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(appMenu).center());
  ASSERT_TRUE(waitFor([&] { return appMenu->menu()->isVisible(); }, 5000));
  clickAction(appMenu->menu(), menu->historyAction());
  ASSERT_TRUE(waitFor([&] {
    history = menu->historyWindow();
    return history && history->isVisible();
  }));

  // The titles come in while it is open: newest first, with their station.
  ASSERT_TRUE(icecast.setTitle(QStringLiteral("Night Train")));
  QApplication::setActiveWindow(view);
  clickStation("Alpha Radio");
  ASSERT_TRUE(waitFor([&] { return rows(history).size() == 1; }, 30000))
      << qPrintable(rows(history).join(u','));
  EXPECT_EQ(rows(history), QStringList{QStringLiteral("Night Train|Alpha Radio")});
  EXPECT_FALSE(history->lblEmpty->isVisible());
  ASSERT_TRUE(icecast.setTitle(QStringLiteral("Midnight Train")));
  ASSERT_TRUE(waitFor([&] { return rows(history).size() == 2; }, 30000));
  QTest::qWait(1500);  // the server says its title again and again: still two
  EXPECT_EQ(rows(history), (QStringList{QStringLiteral("Midnight Train|Alpha Radio"),
                                        QStringLiteral("Night Train|Alpha Radio")}));
  EXPECT_FALSE(history->view->model()->index(0, HistoryModel::Heard).data().toString().isEmpty());

  // Copied with Ctrl+C, with the button, and from the row's menu.
  QApplication::setActiveWindow(history);
  history->view->setFocus();
  clickRow(history, 1);
  QApplication::clipboard()->clear();
  QTest::keyClick(history->view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Night Train"));
  clickRow(history, 0);
  QTest::mouseClick(history->btnCopy, Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Midnight Train"));

  // Looked up on the web: the default search, then the listener's own.
  QTest::mouseClick(history->btnSearch, Qt::LeftButton);
  ASSERT_EQ(browser.opened.size(), 1);
  EXPECT_EQ(browser.opened[0].host(), QStringLiteral("duckduckgo.com"));
  EXPECT_EQ(QUrlQuery(browser.opened[0]).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
            QStringLiteral("Midnight Train"));
  Preferences::shared().setValue(QLatin1String(prefkeys::kTitleSearchUrl),
                                 QStringLiteral("https://search.example/find?q=%s&where=music"));
  // The menu runs its own loop: it is answered from a timer, once it shows.
  QTimer chooser;
  chooser.setInterval(100);
  QObject::connect(&chooser, &QTimer::timeout, [&chooser] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup || !popup->isVisible()) return;
    chooser.stop();
    for (QAction* a : popup->actions())
      if (a->text() == QLatin1String("&Search the Web")) clickAction(popup, a);
  });
  chooser.start();
  const QPoint at = rowPoint(history, 1);
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at,
                              history->view->viewport()->mapToGlobal(at));
  clickRow(history, 1);
  QApplication::sendEvent(history->view->viewport(), &menuEvent);
  ASSERT_TRUE(waitFor([&] { return browser.opened.size() == 2; }, 5000));
  EXPECT_EQ(browser.opened[1].toString(QUrl::FullyEncoded),
            QStringLiteral("https://search.example/find?q=Night%20Train&where=music"));

  // Another station says the same: a new entry, for it. (Icecast's burst
  // to a new listener may still carry the title before.)
  QApplication::setActiveWindow(view);
  clickStation("Bravo Radio");
  ASSERT_TRUE(waitFor(
      [&] { return rows(history).value(0) == QLatin1String("Midnight Train|Bravo Radio"); }, 30000))
      << qPrintable(rows(history).join(u','));
  ASSERT_TRUE(waitFor([&] { return playing("Bravo Radio"); }));
  EXPECT_EQ(rows(history).count(QStringLiteral("Midnight Train|Bravo Radio")), 1);

  // Enter on an entry plays its station again, which the main window shows.
  QApplication::setActiveWindow(history);
  const int alpha = int(rows(history).indexOf(QStringLiteral("Night Train|Alpha Radio")));
  ASSERT_GE(alpha, 0);
  clickRow(history, alpha);
  QTest::keyClick(history->view, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return playing("Alpha Radio"); }, 30000))
      << qPrintable(view->txtStationDescription->text());
  const QModelIndexList selected = view->stationsTable->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(menu->mainWindowController()->stations().at(selected[0].row())->mainText,
            QStringLiteral("Alpha Radio"));
  // A double click does too.
  session().stop();
  ASSERT_TRUE(waitFor([&] { return !session().isPlaying(); }));
  const int bravo = int(rows(history).indexOf(QStringLiteral("Midnight Train|Bravo Radio")));
  ASSERT_GE(bravo, 0);
  // As a mouse sends it: a click, then the second press as a double click.
  QWidget* rowsArea = history->view->viewport();
  QTest::mouseClick(rowsArea, Qt::LeftButton, {}, rowPoint(history, bravo));
  QTest::mouseDClick(rowsArea, Qt::LeftButton, {}, rowPoint(history, bravo));
  QTest::mouseRelease(rowsArea, Qt::LeftButton, {}, rowPoint(history, bravo));
  ASSERT_TRUE(waitFor([&] { return playing("Bravo Radio"); }, 30000))
      << qPrintable(session().station() ? session().station()->mainText : QString()) << " / "
      << qPrintable(view->txtStationDescription->text()) << " / " << bravo << " / "
      << qPrintable(rows(history).join(u','));

  QTest::qWait(200);
  ASSERT_TRUE(history->grab().save(artefact("history.png")));

  // The tray icon's menu opens it too (here: brings it forward).
  history->close();
  ASSERT_TRUE(waitFor([&] { return !menu->historyWindow(); }));
  const QRect icon = trayIcon();
  ASSERT_GT(icon.width(), 0) << "no tray icon on the test display";
  QProcess::execute(
      QStringLiteral("xdotool"),
      {QStringLiteral("mousemove"), QString::number(icon.center().x()),
       QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("3")});
  ASSERT_TRUE(waitFor([&] { return menu->trayMenu()->isVisible(); }, 5000));
  clickAction(menu->trayMenu(), menu->historyAction());
  ASSERT_TRUE(waitFor([&] {
    history = menu->historyWindow();
    return history && history->isVisible();
  }));
  const int before = int(rows(history).size());
  ASSERT_GE(before, 3);

  // Cleared only when the listener confirms.
  QApplication::setActiveWindow(history);
  QTest::mouseClick(history->btnClear, Qt::LeftButton);
  ASSERT_TRUE(
      waitFor([&] { return history->currentAlert() && history->currentAlert()->isVisible(); }));
  QMessageBox* question = history->currentAlert();
  const auto button = [&](const char* text) -> QAbstractButton* {
    for (QAbstractButton* b : question->buttons())
      if (b->text() == QLatin1String(text)) return b;
    return nullptr;
  };
  ASSERT_NE(button("Cancel"), nullptr);
  QTest::mouseClick(button("Cancel"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !history->currentAlert(); }));
  EXPECT_EQ(rows(history).size(), before);
  QTest::mouseClick(history->btnClear, Qt::LeftButton);
  ASSERT_TRUE(
      waitFor([&] { return history->currentAlert() && history->currentAlert()->isVisible(); }));
  question = history->currentAlert();
  ASSERT_NE(button("Clear History"), nullptr);
  QTest::mouseClick(button("Clear History"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return rows(history).isEmpty(); }));
  EXPECT_TRUE(history->lblEmpty->isVisible());
  EXPECT_FALSE(history->btnClear->isEnabled());
  launchedHistory()->waitForWrites();
  EXPECT_TRUE(TitleHistory(launchedHistory()->path()).entries().isEmpty()) << "cleared on disk";
}

// The list keeps to the model contract while it grows past its bound and is
// cleared, and shows what the history holds, in its order.
TEST(HistoryModelTest, TheListFollowsTheHistoryPastItsBound) {
  TitleHistory history{QString()};
  auto station = std::make_shared<StationObject>();
  station->mainText = QStringLiteral("Alpha Radio");
  const QDateTime start = QDateTime::currentDateTimeUtc();
  int n = 0;
  const auto hear = [&] {
    ++n;
    history.add(station, QStringLiteral("Song %1").arg(n), start.addSecs(n));
  };
  // Near the bound, before the list is made from it: the tester looks at
  // every row after every change.
  while (n < TitleHistory::kMaxEntries - 2) hear();
  HistoryModel model(history);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  for (int i = 0; i < 5; ++i) hear();
  ASSERT_EQ(model.rowCount(), TitleHistory::kMaxEntries);
  EXPECT_EQ(model.index(0, HistoryModel::Title).data().toString(), QStringLiteral("Song 1003"));
  EXPECT_EQ(model.index(999, HistoryModel::Title).data().toString(), QStringLiteral("Song 4"));
  EXPECT_EQ(model.index(0, HistoryModel::Station).data().toString(), QStringLiteral("Alpha Radio"));
  // A title that looks like markup shows as it stands in its tool tip too.
  history.add(station, QStringLiteral("<b>Loud</b> & <img src=x>"), start.addSecs(2000));
  const QString tip = model.index(0, HistoryModel::Title).data(Qt::ToolTipRole).toString();
  EXPECT_FALSE(tip.contains(QLatin1String("<b>")));
  EXPECT_TRUE(tip.contains(QLatin1String("&lt;b&gt;Loud&lt;/b&gt; &amp;"))) << qPrintable(tip);
  history.clear();
  EXPECT_EQ(model.rowCount(), 0);
}

// The empty history's hint on the list's own background, in a light and a
// dark desktop palette: legible in both (WCAG AA), as drawn.
TEST(HistoryWindowLook, TheEmptyHintReadsInLightAndDarkPalettes) {
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  StreamController stream(DataStore::sharedInstance());
  Session session(stream, DataStore::sharedInstance(), Preferences::shared(),
                  GoogleAnalyticsManager::sharedInstance());
  TitleHistory titles{QString()};
  const QPalette dark = darkPalette();
  const struct {
    const char* name;
    QPalette palette;
  } cases[] = {{"light", QApplication::palette()}, {"dark", dark}};
  const QPalette before = QApplication::palette();
  for (const auto& c : cases) {
    QApplication::setPalette(c.palette);
    HistoryWindow window(titles, session, DataStore::sharedInstance(), Preferences::shared());
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(window.lblEmpty->isVisible());
    EXPECT_EQ(window.lblEmpty->size(), window.view->viewport()->size()) << "over the whole list";
    const QColor ground = window.view->viewport()->palette().color(QPalette::Base);
    const QColor ink = window.lblEmpty->palette().color(window.lblEmpty->foregroundRole());
    const qreal a = ink.alphaF();
    const QColor drawn = QColor::fromRgbF(ink.redF() * a + ground.redF() * (1 - a),
                                          ink.greenF() * a + ground.greenF() * (1 - a),
                                          ink.blueF() * a + ground.blueF() * (1 - a));
    EXPECT_GE(ink::contrast(drawn, ground), 4.5) << c.name;
    const QString file =
        artefact(QLatin1String(c.name) == QLatin1String("dark") ? "history-empty-dark.png"
                                                                : "history-empty-light.png");
    EXPECT_TRUE(window.grab().save(file));
  }
  QApplication::setPalette(before);
}

TEST(HistoryModelTest, WhenATitleWasHeardShowsTheDateUnlessItWasToday) {
  const QDateTime now(QDate(2024, 5, 17), QTime(12, 0));  // local time
  const QLocale locale;
  const struct {
    const char* what;
    QDateTime heard;
    QString shown;
  } cases[] = {
      {"this morning", now.addSecs(-3 * 3600), locale.toString(QTime(9, 0), QLocale::ShortFormat)},
      {"last night", now.addSecs(-13 * 3600),
       locale.toString(QDateTime(QDate(2024, 5, 16), QTime(23, 0)), QLocale::ShortFormat)},
      {"days ago", now.addDays(-3), locale.toString(now.addDays(-3), QLocale::ShortFormat)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HistoryModel::heardText(c.heard.toUTC(), now), c.shown) << c.what;
}

}  // namespace
