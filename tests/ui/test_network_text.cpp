// Text from the network as a listener meets it: a station of the real
// velmora-directory whose name, genre, place and description carry markup
// naming a local named pipe, whose cover and web site are that pipe's
// address, and whose stream (a private Icecast) announces a title with the
// same markup; the directory's latest version says it too. Every surface
// that shows such a text shows it as it stands, and nothing ever opens the
// pipe: a reader on it fails the test (and is let go, so nothing hangs).
// Both trays: XEmbed (the tests' trayer) and a StatusNotifierItem host of
// the tests' own, on a private session bus.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <thread>

#include "Catalogue.h"
#include "ChildProcess.h"
#include "Database.h"
#include "DirectoryServer.h"
#include "Launch.h"
#include "NotificationServer.h"
#include "PrivateIcecast.h"
#include "PulseServer.h"
#include "QtPrinters.h"
#include "SessionBus.h"
#include "TestDisplay.h"
#include "UrlRecorder.h"
#include "Wait.h"
#include "app/MenuController.h"
#include "app/Mpris.h"
#include "app/Notifier.h"
#include "app/PanelController.h"
#include "app/StatusItem.h"
#include "directory/DataStore.h"
#include "player/Player.h"
#include "player/StreamController.h"
#include "ui/Controls.h"
#include "ui/DescriptionPopover.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StationTableModel.h"
#include "ui/TableViews.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// A named pipe that fails the test if anything opens it for reading.
class PipeTrap {
 public:
  explicit PipeTrap(const QString& path) : path_(QFile::encodeName(path)) {
    ok_ = ::mkfifo(path_.constData(), 0600) == 0;
    watcher_ = std::thread([this] {
      while (!stop_) {
        // Succeeds only while a reader has it open; that reader then reads
        // the end of the file, so the program under test does not hang.
        const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          opened_ = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~PipeTrap() {
    stop_ = true;
    watcher_.join();
  }
  bool ok() const { return ok_; }
  bool opened() const { return opened_; }

 private:
  QByteArray path_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::thread watcher_;
};

// What a person reads in a label: the text itself, or what its rich text renders to.
QString readLabel(const QLabel* label) {
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  // A fragment is parsed, never laid out, so the test itself loads no image.
  return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

// The tool tip on screen now, as read; empty when none shows.
QString shownToolTip() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) return readLabel(static_cast<QLabel*>(w));
  return {};
}

// A StatusNotifierItem host reads the tooltip as markup.
QString readMarkup(const QString& markup) {
  return QTextDocumentFragment::fromHtml(markup).toPlainText();
}

bool xdotool(const QStringList& args) {
  return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// The pointer rests over a point of the screen until a tool tip shows.
QString hover(const QPoint& global) {
  QToolTip::hideText();
  QTest::qWait(100);
  xdotool(
      {QStringLiteral("mousemove"), QString::number(global.x() + 1), QString::number(global.y())});
  QTest::qWait(50);
  xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
  QString text;
  waitFor(
      [&] {
        text = shownToolTip();
        return !text.isEmpty();
      },
      5000);
  return text;
}

enum class Tray { XEmbed, StatusNotifierItem };
void PrintTo(Tray t, std::ostream* os) { *os << (t == Tray::XEmbed ? "XEmbed" : "SNI"); }

class NetworkText : public testing::TestWithParam<Tray> {
 protected:
  QTemporaryDir dir;
  QString pipe;
  std::unique_ptr<PipeTrap> trap;
  QString hostile;  // the station's name, genre, place and description
  QString title;    // what its stream says it plays
  PrivateIcecast icecast;
  PulseServer pulse;
  ChildProcess sniWatcher;
  DirectoryServer directory;
  std::unique_ptr<StreamController> controller;
  std::unique_ptr<MenuController> menu;
  MainWindowController* win = nullptr;
  MainWindow* view = nullptr;

  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        << "run under dbus-run-session";
    pipe = dir.filePath(QStringLiteral("PIPE"));
    trap = std::make_unique<PipeTrap>(pipe);
    ASSERT_TRUE(trap->ok()) << "no named pipe";
    hostile = QStringLiteral("Markup <img src=\"%1\"> <b>x</b> & <Roll>").arg(pipe);
    title = QStringLiteral("Song <img src=\"%1\"> <b>x</b>").arg(pipe);
    ASSERT_TRUE(pulse.start()) << qPrintable(pulse.error());
    pulse.exportToThisProcess();
    QString why;
    ASSERT_TRUE(icecast.start(&why)) << qPrintable(why);
    if (GetParam() == Tray::StatusNotifierItem) {
      ChildProcess::Options o;
      o.stdoutFile = dir.filePath(QStringLiteral("watcher.out"));
      ASSERT_TRUE(sniWatcher.start(QStringLiteral(VELMORA_SNI_WATCHER_BIN), {}, o));
      ASSERT_TRUE(waitFor([&] {
        QFile f(o.stdoutFile);
        return f.open(QIODevice::ReadOnly) && f.readAll().startsWith("ready");
      }));
    }
    DirectoryServer::Options o;
    o.demo = false;
    o.latestVersion = hostile;
    const std::string name = hostile.toStdString();
    const std::string address = QUrl::fromLocalFile(pipe).toString().toStdString();
    const std::string mount = icecast.url().toStdString();
    o.seed = [=](const std::string& path) {
      directory::Database db(path);
      directory::Transaction t(db.connection());
      directory::StationRecord s;
      s.id = "markup";
      s.source = "test";
      s.name = name;
      s.genre = name;
      s.city = name;
      s.country = "Ireland";
      s.fullDescription = name;
      s.thumbnail = address;
      s.website = address;
      s.twitter = "markup";
      s.popularity = 100;
      s.streams = {{"mp3", mount}};
      directory::Catalogue::upsert(db.connection(), s);
      directory::Catalogue::refreshSearch(db.connection());
      t.commit();
    };
    ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());
    qputenv("VELMORA_DIRECTORY_URL", directory.url().toUtf8());
    qputenv("VELMORA_API_KEY", DirectoryServer::kKey);
    qputenv("VELMORA_SOCIAL_HOST", "social.example");
    ASSERT_TRUE(icecast.setTitle(title));
    const auto loaded = launchVelmora(controller, menu);
    win = menu->mainWindowController();
    view = win->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QApplication::setActiveWindow(view);
    ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }));
    ASSERT_EQ(win->stations().size(), 1);
  }

  void TearDown() override { endVelmora(menu, controller); }

  QVariant sniProperty(const char* name) {
    QString item;
    QFile f(dir.filePath(QStringLiteral("watcher.out")));
    if (f.open(QIODevice::ReadOnly))
      for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("item "))) item = line;
    const QStringList parts = item.split(QLatin1Char(' '));
    if (parts.size() != 3) return {};
    return sessionBusProperty(parts[1], parts[2], QStringLiteral("org.kde.StatusNotifierItem"),
                              QLatin1String(name));
  }
};

TEST_P(NetworkText, EverySurfaceShowsTheTextAsItStandsAndNoneOpensAPipe) {
  NotificationServer notifications;
  ASSERT_TRUE(notifications.start());
  UrlRecorder opened;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
  auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });

  // The station plays, and its title comes.
  MainTableView* table = view->stationsTable;
  const QRect nameCell = table->visualRect(win->tableModel()->index(0, StationTableModel::Name));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, nameCell.center());
  ASSERT_TRUE(waitFor([&] { return controller->title() == title; }, 30000))
      << qPrintable(controller->title());

  // Each surface: what a person reads there.
  struct Surface {
    const char* name;
    std::function<QString()> read;
    QString expected;
  };
  const QString trayTip = QStringLiteral("Velmora: %1 playing\n%2").arg(hostile, title);
  std::vector<Surface> surfaces = {
      {"table cell text", [&] { return win->tableModel()->index(0, 0).data().toString(); },
       hostile},
      {"table cell tooltip",
       [&] {
         const QString shown = hover(table->viewport()->mapToGlobal(nameCell.center()));
         for (QWidget* w : QApplication::topLevelWidgets())
           if (w->inherits("QTipLabel") && w->isVisible())
             w->grab().save(artefact("tooltip-markup.png"));
         return shown;
       },
       hostile},
      {"table genre tooltip",
       [&] {
         const QRect r = table->visualRect(win->tableModel()->index(0, StationTableModel::Genre));
         return hover(table->viewport()->mapToGlobal(r.center()));
       },
       hostile},
      {"station name", [&] { return readLabel(view->txtStationName); }, hostile},
      {"now-playing line", [&] { return readLabel(view->txtNowPlaying); }, title},
      {"now-playing tooltip",
       [&] {
         QLabel* l = view->txtNowPlaying;
         return hover(l->mapToGlobal(QPoint(10, l->height() / 2)));
       },
       title},
      {"panel title",
       [&] {
         PanelController* panel = menu->panelController();
         return readLabel(panel->titleLabel());
       },
       title},
      {"panel title tooltip",
       [&] {
         menu->togglePanel();
         PanelController* panel = menu->panelController();
         waitFor([&] { return panel->window()->isVisible(); }, 5000);
         QTest::qWait(PanelController::kOpenMs + 100);
         QLabel* l = panel->titleLabel();
         const QString shown = hover(l->mapToGlobal(QPoint(10, l->height() / 2)));
         menu->togglePanel();
         return shown;
       },
       title},
      {"tray menu entry",
       [&] {
         // A menu entry shows an ampersand only when it is doubled.
         // What a menu draws: a lone ampersand marks a shortcut and is not shown.
         for (QAction* a : menu->trayMenu()->actions())
           if (a->text().contains(QLatin1String("Roll"))) return a->iconText();
         return QString();
       },
       hostile},
  };
  if (GetParam() == Tray::XEmbed) {
    surfaces.push_back({"tray tooltip",
                        [&] {
                          StatusItem* item = menu->statusItemView();
                          return item ? hover(item->globalRect().center()) : QString();
                        },
                        trayTip});
  } else {
    surfaces.push_back({"tray tooltip as a StatusNotifierItem host reads it",
                        [&] {
                          // (icon name, icon pixmaps, title, description)
                          const QDBusArgument arg = sniProperty("ToolTip").value<QDBusArgument>();
                          QString icon, tip, text;
                          arg.beginStructure();
                          arg >> icon;
                          readSniPixmaps(arg);
                          arg >> tip >> text;
                          arg.endStructure();
                          return readMarkup(tip + text);
                        },
                        trayTip});
  }
  surfaces.push_back(
      {"MPRIS title and artist",
       [&] {
         const QVariantMap m = menu->mpris()->metadata();
         return m.value(QStringLiteral("xesam:title")).toString() + QLatin1Char('|') +
                m.value(QStringLiteral("xesam:artist")).toStringList().join(QLatin1Char(','));
       },
       title + QLatin1Char('|') + hostile});
  surfaces.push_back({"MPRIS cover address",
                      [&] {
                        return menu->mpris()
                            ->metadata()
                            .value(QStringLiteral("mpris:artUrl"), QStringLiteral("(none)"))
                            .toString();
                      },
                      QStringLiteral("(none)")});
  surfaces.push_back({"popover",
                      [&] {
                        QTest::mouseClick(view->btnWebsite, Qt::LeftButton);
                        DescriptionPopover* popover = win->descriptionPopover();
                        if (!popover || !waitFor([&] { return popover->isVisible(); }, 5000))
                          return QStringLiteral("(no popover)");
                        DescriptionPopupController* c = popover->contentController();
                        const QString shown = readLabel(c->lblStationName()) + QLatin1Char('|') +
                                              c->txtDescription()->toPlainText();
                        // Its link leads nowhere on this machine.
                        if (c->btnViewWebsite()->isVisible())
                          QTest::mouseClick(c->btnViewWebsite(), Qt::LeftButton);
                        popover->close();
                        return shown;
                      },
                      hostile + QLatin1Char('|') + hostile});
  surfaces.push_back(
      {"update alert",
       [&] {
         menu->checkForUpdatesClicked();
         if (!waitFor([&] { return win->updateAlert() && win->updateAlert()->isVisible(); }))
           return QStringLiteral("(no alert)");
         QMessageBox* box = win->updateAlert();
         QStringList texts;
         for (QLabel* l : box->findChildren<QLabel*>())
           if (!readLabel(l).isEmpty()) texts << readLabel(l);
         // Laid out and painted, as the listener sees it.
         box->grab().save(artefact("update-alert-markup.png"));
         box->close();
         return texts.join(QLatin1Char('|'));
       },
       QStringLiteral("Your version is up to date|You are using the latest "
                      "version of Velmora (%1).")
           .arg(hostile)});
  surfaces.push_back({"notification",
                      [&] {
                        // The listener looks elsewhere: the window closed to the tray.
                        view->close();
                        QSignalSpy shown(menu->notifier(), &Notifier::shown);
                        icecast.setTitle(title + QStringLiteral(" 2"));
                        if (!waitFor([&] { return shown.count() > 0; }, 20000))
                          return QStringLiteral("(no notification)");
                        const NotificationServer::Shown& n = notifications.shown.last();
                        const bool image = n.hints.contains(QStringLiteral("image-path")) ||
                                           n.hints.contains(QStringLiteral("image-data"));
                        // This server reads markup in bodies.
                        return n.summary + QLatin1Char('|') + readMarkup(n.body) +
                               (image ? QStringLiteral("|image") : QString());
                      },
                      title + QStringLiteral(" 2|") + hostile});

  for (const Surface& s : surfaces) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.read(), s.expected);
    EXPECT_FALSE(trap->opened()) << s.name << " opened the pipe";
  }
  EXPECT_TRUE(opened.opened.isEmpty()) << "a local address was opened";
}

INSTANTIATE_TEST_SUITE_P(Trays, NetworkText,
                         testing::Values(Tray::XEmbed, Tray::StatusNotifierItem),
                         [](const auto& info) {
                           return std::string(info.param == Tray::XEmbed ? "XEmbed" : "SNI");
                         });

}  // namespace
