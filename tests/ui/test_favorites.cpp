// A favourite is never lost: the heart clicked in the window, through a
// proxy in front of the real velmora-directory that refuses, delays and
// drops requests as a poor network or a busy directory does. Every case
// ends with the directory and the table agreeing, and with nothing changed
// that the listener was not told of.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "Catalogue.h"
#include "ChildProcess.h"
#include "Database.h"
#include "DirectoryServer.h"
#include "Launch.h"
#include "QtPrinters.h"
#include "RecordingProxy.h"
#include "Wait.h"
#include "directory/DataStore.h"
#include "directory/LoginKeeper.h"
#include "directory/VelmoraAPIClient.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "player/StreamController.h"
#include "ui/Controls.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StationTableModel.h"
#include "ui/TableViews.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Stored as the user UUID before a launch and used as the device column in the seed and in the
// queries, so the program and the checks mean the same listener.
constexpr char kDevice[] = "favourites-test-device";

// Declared early because Case holds a function that takes the fixture, while the fixture is itself
// parameterised on Case.
class Favorites;

struct Case {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Stations the device holds in the directory before the launch.
  std::vector<std::string> held;
  // How many more it holds, to reach the directory's cap.
  int filler = 0;
  // The body of the case. It launches the program itself, so it can set up the proxy's faults
  // before the launch or after it.
  std::function<void(Favorites&)> run;
  // The alert the listener must see, if any (part of its text).
  const char* told = nullptr;
};
// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs the program against a seeded directory with a proxy between them. SetUp prepares the
// servers and the identity but does not launch; the case calls launch(), and the checks then read
// the directory's database and the table separately.
class Favorites : public testing::TestWithParam<Case> {
 public:
  DirectoryServer directory;
  std::unique_ptr<RecordingProxy> proxy;
  std::unique_ptr<StreamController> controller;
  std::unique_ptr<MenuController> menu;
  std::unique_ptr<QSignalSpy> loaded;
  // Null until launch() has run, which the test body uses to tell whether there is anything to
  // check.
  MainWindowController* win = nullptr;
  MainWindow* view = nullptr;

  void SetUp() override {
    const Case& c = GetParam();
    DirectoryServer::Options o;
    o.demo = false;
    o.latestVersion = QStringLiteral("0.0.9");
    // Fills the database whose path it is given, all in one transaction that the commit at the end
    // makes lasting.
    o.seed = [&c](const std::string& path) {
      directory::Database db(path);
      directory::Connection& conn = db.connection();
      directory::Transaction t(conn);
      const auto add = [&](const std::string& id, const std::string& name, int64_t popularity) {
        directory::StationRecord r;
        r.id = id;
        r.source = "test";
        r.name = name;
        r.genre = "Talk";
        r.popularity = popularity;
        // Nothing listens there: a row clicked fails quietly.
        r.streams = {{"mp3", "http://127.0.0.1:9/" + id + ".mp3"}};
        directory::Catalogue::upsert(conn, r);
      };
      // The popularity falls from 900 to 600 while fillers have 0, so the four named stations rank
      // ahead of even a thousand fillers.
      add("alpha", "Alpha Radio", 900);
      add("bravo", "Bravo Radio", 800);
      add("charlie", "Charlie Radio", 700);
      add("delta", "Delta Radio", 600);
      for (int i = 0; i < c.filler; ++i)
        add("filler-" + std::to_string(i), "Filler " + std::to_string(i), 0);
      directory::Catalogue::refreshSearch(conn);
      // Stations must exist by now: the SELECT looks up the rowid, and an unknown id would insert
      // nothing without an error.
      for (const std::string& id : c.held)
        conn.query(
                "INSERT INTO favorites(device, station, added) "
                "SELECT ?1, rowid, 0 FROM stations WHERE id = ?2")
            .bind(1, std::string(kDevice))
            .bind(2, id)
            .run();
      // Makes every filler a favourite in one statement; 1000 fillers give 1000 rows for the
      // device.
      if (c.filler > 0)
        conn.query(
                "INSERT INTO favorites(device, station, added) "
                "SELECT ?1, rowid, 0 FROM stations WHERE id LIKE 'filler-%'")
            .bind(1, std::string(kDevice))
            .run();
      t.commit();
    };
    ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());
    // Needs the port of the running directory. The program is given the proxy's address, so its
    // requests can be refused, delayed or dropped on the way.
    proxy = std::make_unique<RecordingProxy>(directory.port());
    qputenv("VELMORA_DIRECTORY_URL", proxy->url().toUtf8());
    qputenv("VELMORA_API_KEY", DirectoryServer::kKey);
    Preferences::shared().setValue(QLatin1String(prefkeys::kUserUUID), QLatin1String(kDevice));
  }

  // Also runs when SetUp failed before the proxy was made, hence the check. The network is
  // restored before the program is ended.
  void TearDown() override {
    if (proxy) proxy->setOffline(false);
    endVelmora(menu, controller);
  }

  // The launch as main() runs it; `untilFavorites` waits for the login and
  // the favourites, else only for the first rows.
  void launch(bool untilFavorites) {
    loaded = launchVelmora(controller, menu);
    win = menu->mainWindowController();
    view = win->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QApplication::setActiveWindow(view);
    // The shorter wait lets a case act on the table while the login or the favourites are still
    // held up.
    if (untilFavorites)
      ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }, 30000)) << qPrintable(seen());
    else
      ASSERT_TRUE(waitFor([&] { return rowOf(QStringLiteral("Delta Radio")) >= 0; }))
          << qPrintable(seen());
  }

  // The proxy's requests as "METHOD path status", joined by commas, for failure messages.
  QString seen() const {
    QStringList all;
    for (const auto& r : proxy->requests())
      all << QStringLiteral("%1 %2 %3").arg(r.method, r.path).arg(r.status);
    return all.join(QStringLiteral(", "));
  }
  // Matches the start of the path: "/user/favorites" would count "/user/favorites/new" as well.
  int count(const char* method, const char* prefix) const {
    int n = 0;
    for (const auto& r : proxy->requests())
      if (r.method == QLatin1String(method) && r.path.startsWith(QLatin1String(prefix))) ++n;
    return n;
  }
  // The place in the controller's list, which heart() uses as the table row, so list and model
  // must share one order. Gives -1 when the name is absent.
  int rowOf(const QString& name) const {
    for (int i = 0; i < int(win->stations().size()); ++i)
      if (win->stations().at(i)->mainText == name) return i;
    return -1;
  }

  // The listener picks the station in the table and presses its heart.
  void heart(const char* name) {
    const int row = rowOf(QLatin1String(name));
    ASSERT_GE(row, 0) << name;
    MainTableView* t = view->stationsTable;
    // A row out of view has no point to click; its position is read after the scroll for the same
    // reason.
    t->scrollTo(win->tableModel()->index(row, 0));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {},
                      QPoint(60, t->rowViewportPosition(row) + t->rowHeight(row) / 2));
    // The heart acts on the chosen station, so pressing it before the choice has followed the
    // click could change another one.
    ASSERT_TRUE(waitFor([&] {
      return win->chosenStation() && win->chosenStation()->mainText == QLatin1String(name);
    }));
    ASSERT_TRUE(view->btnFavorites->isVisible());
    // The button toggles: it adds a station that is not a favourite and removes one that is.
    QTest::mouseClick(view->btnFavorites, Qt::LeftButton);
  }
  bool heartOn() const { return view->btnFavorites->image() == QLatin1String("heart_on"); }

  // Every change has been answered by the directory.
  bool settled() const { return DataStore::sharedInstance().pendingFavoriteChanges().isEmpty(); }

  // The stations the directory holds for this device, by id.
  QStringList held() const {
    // Reads the directory's own database file, past the proxy and the program, so the answer does
    // not depend on what either believes. Fillers are left out, and the order by id matches the
    // sorted list from hearts().
    directory::Database db(directory.dbPath().toStdString());
    directory::Query q = db.connection().query(
        "SELECT s.id FROM favorites f JOIN stations s ON s.rowid = f.station "
        "WHERE f.device = ?1 AND s.id NOT LIKE 'filler-%' ORDER BY s.id");
    q.bind(1, std::string(kDevice));
    QStringList ids;
    while (q.step()) ids << QString::fromStdString(q.text(0));
    return ids;
  }
  int heldInAll() const {
    directory::Database db(directory.dbPath().toStdString());
    directory::Query q = db.connection().query("SELECT count(*) FROM favorites WHERE device = ?1");
    q.bind(1, std::string(kDevice));
    // -1 cannot be mistaken for a count.
    return q.step() ? int(q.integer(0)) : -1;
  }
  // The stations the table shows with a heart, by id.
  QStringList hearts() const {
    // Goes by the decoration the model offers for the favourite column, which is what the view
    // draws, and not by the stored favourites.
    QStringList ids;
    for (int row = 0; row < win->tableModel()->rowCount(); ++row) {
      const QModelIndex i = win->tableModel()->index(row, StationTableModel::Favorite);
      const StationRef s = win->tableModel()->stationAt(row);
      if (!i.data(Qt::DecorationRole).isNull() &&
          !s->stationId.startsWith(QLatin1String("filler-")))
        ids << s->stationId;
    }
    // Rows come in table order, while held() is ordered by id.
    ids.sort();
    return ids;
  }
};

TEST_P(Favorites, TheDirectoryAndTheTableAgreeAndNothingChangesUntold) {
  const Case& c = GetParam();
  c.run(*this);
  // An ASSERT inside the case, launch() or heart() leaves only that function, so a fatal failure
  // has to be looked for here before the checks go on.
  if (HasFatalFailure() || !win) return;
  // The comparison below means something only once no change is on its way to the directory.
  ASSERT_TRUE(waitFor([&] { return settled(); }, 30000)) << "still pending; " << qPrintable(seen());
  // A favourites list fetched now says what the directory holds.
  EXPECT_EQ(hearts(), held()) << qPrintable(seen());
  QMessageBox* alert = win->favoriteAlert();
  if (c.told) {
    ASSERT_TRUE(alert && alert->isVisible()) << "the listener was not told";
    EXPECT_TRUE(alert->informativeText().contains(QLatin1String(c.told)))
        << qPrintable(alert->informativeText());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal) << "a sheet on the window";
  } else {
    // The message is evaluated only when the check fails, and then `alert` is not null.
    EXPECT_FALSE(alert && alert->isVisible()) << qPrintable(alert->text());
  }
}

// Fields in order: name, stations held, fillers, body, alert text. Cases that leave out the last
// one expect no alert.
const Case kCases[] = {
    {"a_login_answered_503_three_times_then_working",
     {},
     0,
     [](Favorites& f) {
       // Three refusals and then the one that works make the four logins counted below.
       f.proxy->refuse(QStringLiteral("/user/login"), 503, 3);
       f.launch(false);
       f.heart("Bravo Radio");
       // The heart shows at once, although there is no login yet to send it with.
       EXPECT_TRUE(f.heartOn());
       ASSERT_TRUE(waitFor([&] { return f.loaded->count() > 0; }, 30000))
           << "the login was never tried again: " << qPrintable(f.seen());
       EXPECT_EQ(f.count("POST", "/user/login"), 4) << qPrintable(f.seen());
       ASSERT_TRUE(waitFor([&] { return f.settled(); }, 20000));
       EXPECT_EQ(f.held(), QStringList{QStringLiteral("bravo")});
       EXPECT_TRUE(f.heartOn());
     }},
    {"a_heart_before_the_login_ends",
     {"alpha"},
     0,
     [](Favorites& f) {
       // Keeps the login open long enough for the heart to be pressed before there is a token.
       f.proxy->delay(QStringLiteral("/user/login"), 1500);
       f.launch(false);
       f.heart("Charlie Radio");
       EXPECT_EQ(f.count("POST", "/user/favorites/new"), 0) << "sent without a token";
       ASSERT_TRUE(waitFor([&] { return f.loaded->count() > 0; }, 30000));
       ASSERT_TRUE(waitFor([&] { return f.settled(); }, 20000));
       // The earlier favourite must still be there: the new one is added to the list and does not
       // replace it.
       EXPECT_EQ(f.held(), (QStringList{QStringLiteral("alpha"), QStringLiteral("charlie")}));
     }},
    {"a_heart_while_the_favourites_download_is_in_flight",
     {"charlie"},
     0,
     [](Favorites& f) {
       // The directory has made its list; the answer is on its way.
       f.proxy->delay(QStringLiteral("/user/favorites"), 2500, QStringLiteral("GET"));
       f.launch(false);
       // Looks in arrived(), since the answer to this request is still held back by the delay.
       ASSERT_TRUE(waitFor([&] {
         for (const auto& r : f.proxy->arrived())
           if (r.method == QLatin1String("GET") && r.path == QLatin1String("/user/favorites"))
             return true;
         return false;
       }));
       QTest::qWait(300);  // the list is made
       f.heart("Bravo Radio");
       ASSERT_TRUE(waitFor([&] { return f.loaded->count() > 0; }, 30000));
       // The delayed list holds only Charlie. Taken as it stands, it would turn Bravo's heart off.
       EXPECT_TRUE(f.heartOn()) << "the list from before the heart undid it";
       ASSERT_TRUE(waitFor([&] { return f.settled(); }, 20000));
       EXPECT_EQ(f.held(), (QStringList{QStringLiteral("bravo"), QStringLiteral("charlie")}));
     }},
    {"a_heart_whose_token_the_directory_no_longer_takes",
     {},
     0,
     [](Favorites& f) {
       f.launch(true);
       // Set after the launch, so the first login and the favourites go through as usual and only
       // the add meets the 401.
       f.proxy->refuse(QStringLiteral("/user/favorites/new"), 401, 1);
       f.heart("Charlie Radio");
       ASSERT_TRUE(waitFor([&] { return f.settled(); }, 20000)) << qPrintable(f.seen());
       // One login at the launch and one after the 401; likewise the add is sent once, refused,
       // and sent again.
       EXPECT_EQ(f.count("POST", "/user/login"), 2) << "no new login: " << qPrintable(f.seen());
       EXPECT_EQ(f.count("POST", "/user/favorites/new"), 2);
       EXPECT_EQ(f.held(), QStringList{QStringLiteral("charlie")});
     }},
    {"a_heart_past_the_directory_cap",
     {},
     1000,
     [](Favorites& f) {
       // The device already holds 1000 fillers, so this add is one too many.
       f.launch(true);
       f.heart("Delta Radio");
       ASSERT_TRUE(waitFor([&] { return f.win->favoriteAlert() != nullptr; }, 20000))
           << qPrintable(f.seen());
       EXPECT_FALSE(f.heartOn()) << "the heart goes back off";
       // Still 1000: the new station was not stored, and no older one made room for it.
       EXPECT_EQ(f.heldInAll(), 1000);
       EXPECT_EQ(f.win->favoriteAlert()->text(),
                 QStringLiteral("“Delta Radio” could not be kept among your favorites."));
       // The macro is a string literal, joined to the rest at compile time.
       const QString dir = QStringLiteral(VELMORA_TEST_STATE "/../artefacts");
       QDir().mkpath(dir);
       QTest::qWait(300);
       f.win->favoriteAlert()->grab().save(
           QDir(dir).filePath(QStringLiteral("favorite-refused.png")));
       const QPalette light = QApplication::palette();
       QPalette dark(QColor(45, 45, 48));
       dark.setColor(QPalette::WindowText, Qt::white);
       dark.setColor(QPalette::Text, Qt::white);
       // The palette belongs to the whole application, so it is put back after the second picture,
       // or later tests would draw with the dark one.
       QApplication::setPalette(dark);
       QTest::qWait(100);
       f.win->favoriteAlert()->grab().save(
           QDir(dir).filePath(QStringLiteral("favorite-refused-dark.png")));
       QApplication::setPalette(light);
     },
     "at most 1000 favourites"},
    {"the_network_gone_during_the_add_then_back",
     {},
     0,
     [](Favorites& f) {
       f.launch(true);
       f.proxy->setOffline(true);
       f.heart("Alpha Radio");
       QTest::qWait(2500);  // a try or two into the void
       EXPECT_TRUE(f.heartOn());
       // Shows that the change is really waiting; otherwise the wait after the network returns
       // could pass without a resend.
       EXPECT_FALSE(f.settled());
       f.proxy->setOffline(false);
       ASSERT_TRUE(waitFor([&] { return f.settled(); }, 30000)) << qPrintable(f.seen());
       EXPECT_EQ(f.held(), QStringList{QStringLiteral("alpha")});
     }},
    {"a_removal_the_network_dropped_then_back",
     {"alpha", "bravo"},
     0,
     [](Favorites& f) {
       f.launch(true);
       f.proxy->setOffline(true);
       f.heart("Alpha Radio");
       // Alpha was a favourite already, so the press takes its heart off, even with the network
       // gone.
       EXPECT_FALSE(f.heartOn());
       QTest::qWait(1500);
       f.proxy->setOffline(false);
       ASSERT_TRUE(waitFor([&] { return f.settled(); }, 30000)) << qPrintable(f.seen());
       // Only Alpha goes; Bravo was not touched.
       EXPECT_EQ(f.held(), QStringList{QStringLiteral("bravo")});
     }},
};

// The case's name replaces the default number, as in
// Heart/Favorites.<test>/a_heart_before_the_login_ends.
INSTANTIATE_TEST_SUITE_P(Heart, Favorites, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Quit with a change the directory has not heard of, launch again: the new
// launch (the program itself, with the same files) sends it.
TEST(FavoritesAcrossAQuit, AChangePendingAtQuitReachesTheDirectoryAfterTheNextLaunch) {
  DirectoryServer directory;
  // No seed is given: the test relies on the default catalogue holding demo-sunrise.
  DirectoryServer::Options o;
  ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());
  // Each launch gets a proxy of its own, so the requests of the first can be told from those of
  // the second.
  RecordingProxy away(directory.port());
  qputenv("VELMORA_DIRECTORY_URL", away.url().toUtf8());
  qputenv("VELMORA_API_KEY", DirectoryServer::kKey);
  Preferences::shared().setValue(QLatin1String(prefkeys::kUserUUID), QLatin1String(kDevice));
  std::unique_ptr<StreamController> controller;
  std::unique_ptr<MenuController> menu;
  {
    const auto loaded = launchVelmora(controller, menu);
    ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }, 30000));
    MainWindowController* win = menu->mainWindowController();
    away.setOffline(true);  // for good: this launch never reaches the directory again
    StationRef sunrise;
    for (const StationRef& s : win->stations())
      if (s->stationId == QLatin1String("demo-sunrise")) sunrise = s;
    // Stays null when the list has no such station, and the calls below need one.
    ASSERT_NE(sunrise, nullptr);
    win->setChosenStation(sunrise);
    win->favoriteButtonPressed();
    QTest::qWait(300);
    // One change is pending before the quit, so whatever reaches the directory later must have
    // been kept across it.
    EXPECT_EQ(DataStore::sharedInstance().pendingFavoriteChanges().size(), 1);
    endVelmora(menu, controller);  // quit
  }
  // The next launch: the program, with the same home, through a network that works.
  RecordingProxy back(directory.port());
  QTemporaryDir dir;
  ChildProcess velmora;
  ChildProcess::Options p;
  p.env << QStringLiteral("VELMORA_DIRECTORY_URL=") + back.url();
  ASSERT_TRUE(velmora.start(QStringLiteral(VELMORA_BIN), {QStringLiteral("--hidden")}, p))
      << qPrintable(velmora.error());
  // Opens the database anew at each poll, so it sees what the directory has written since the last
  // one.
  const auto heldByDirectory = [&] {
    directory::Database db(directory.dbPath().toStdString());
    directory::Query q = db.connection().query(
        "SELECT count(*) FROM favorites f JOIN stations s ON s.rowid = f.station "
        "WHERE f.device = ?1 AND s.id = 'demo-sunrise'");
    q.bind(1, std::string(kDevice));
    return q.step() && q.integer(0) == 1;
  };
  EXPECT_TRUE(waitFor(heldByDirectory, 30000)) << "the pending change was lost at the quit";
  // One copy: each call of arrived() is a list of its own.
  const auto firstLaunch = away.arrived();
  // Without this the test could pass although the change had already gone out before the quit.
  EXPECT_TRUE(std::none_of(firstLaunch.begin(), firstLaunch.end(), [](const auto& r) {
    return r.path.startsWith(QLatin1String("/user/favorites/new"));
  })) << "the first launch sent it after all";
  // What the next table shows: the favourite, nothing left pending.
  const QString folder = DataStore::applicationSupportDirectory();
  EXPECT_TRUE(waitFor(
      [&] {
        // A fresh store on the same folder, built at each poll, sees only what has been written to
        // disk. Its preferences go to a file in the temporary directory, apart from the program's
        // own.
        VelmoraAPIClient client(QUrl(back.url()), QLatin1String(DirectoryServer::kKey));
        Preferences prefs(dir.filePath(QStringLiteral("p.conf")));
        DataStore files(folder, client, prefs);
        files.getLocalStationsWithSuccess({}, {});
        bool kept = false;
        for (const StationRef& s : files.favorites())
          kept = kept || s->stationId == QLatin1String("demo-sunrise");
        // Both must hold at once: a favourite still listed as pending would be sent again at the
        // next launch.
        return kept && files.pendingFavoriteChanges().isEmpty();
      },
      15000));
  // Stopped only after the polls, because the files they read are updated by the running program.
  velmora.stop();
}

}  // namespace
