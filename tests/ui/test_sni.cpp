// The tray icon as a StatusNotifierItem (the D-Bus tray of KDE Plasma, XFCE
// and GNOME's AppIndicator extension): on a private session bus a watcher
// of the tests' own, with a host, sees Velmora register, and the calls a
// host makes on a click open the panel at the pointer, play or pause, and
// show the menu. Runs under dbus-run-session.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "ChildProcess.h"
#include "DirectoryServer.h"
#include "Launch.h"
#include "QtPrinters.h"
#include "SessionBus.h"
#include "Wait.h"
#include "app/DBusMenu.h"
#include "app/MenuController.h"
#include "app/PanelController.h"
#include "app/StatusItem.h"
#include "app/StatusNotifierItem.h"
#include "app/WheelSteps.h"
#include "directory/DataStore.h"
#include "platform/Preferences.h"
#include "player/Session.h"
#include "player/StreamController.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StyledTextLabel.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Velmora launched against a real directory, for a tray host to find.
class LaunchedOnTheBus : public testing::Test {
 protected:
  QTemporaryDir dir;
  DirectoryServer directory;
  std::unique_ptr<StreamController> controller;
  std::unique_ptr<MenuController> menu;

  void launch() {
    ASSERT_FALSE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        << "run under dbus-run-session";
    DirectoryServer::Options d;
    d.latestVersion = QStringLiteral("0.0.9");
    ASSERT_TRUE(directory.start(d)) << qPrintable(directory.error());
    qputenv("VELMORA_DIRECTORY_URL", directory.url().toUtf8());
    qputenv("VELMORA_API_KEY", DirectoryServer::kKey);
    const auto loaded = launchVelmora(controller, menu);
    ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }));
  }

  void TearDown() override {
    endVelmora(menu, controller);
    DataStore::sharedInstance().waitForWrites();
  }
};

class StatusNotifierTest : public LaunchedOnTheBus {
 protected:
  ChildProcess watcher;

  QString watcherOutput() const {
    QFile f(dir.filePath(QStringLiteral("watcher.out")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  void SetUp() override {
    ChildProcess::Options o;
    o.stdoutFile = dir.filePath(QStringLiteral("watcher.out"));
    o.stderrFile = dir.filePath(QStringLiteral("watcher.err"));
    ASSERT_TRUE(watcher.start(QStringLiteral(VELMORA_SNI_WATCHER_BIN), {}, o));
    ASSERT_TRUE(waitFor([&] { return watcherOutput().startsWith(QLatin1String("ready")); }));
    launch();
  }

  void TearDown() override {
    LaunchedOnTheBus::TearDown();
    watcher.stop();
  }

  // The item's bus name and path, as the watcher heard them.
  QStringList registeredItem() {
    QString registered;
    waitFor([&] {
      for (const QString& line : watcherOutput().split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("item "))) registered = line;
      return !registered.isEmpty();
    });
    return registered.split(QLatin1Char(' ')).mid(1);
  }

  // A call as a host makes it, waited for with the event loop turning (the
  // item lives in this process); the reply's arguments.
  static QDBusMessage call(const QStringList& item, const QString& path, const QString& interface,
                           const QString& method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(item.value(0), path, interface, method);
    m.setArguments(args);
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(m);
    waitFor([&] { return pending.isFinished(); }, 10000);
    return pending.reply();
  }
  static QDBusMessage callItem(const QStringList& item, const char* method,
                               const QVariantList& args) {
    return call(item, item.value(1), QStringLiteral("org.kde.StatusNotifierItem"),
                QLatin1String(method), args);
  }
  static QDBusMessage callMenu(const QStringList& item, const char* method,
                               const QVariantList& args) {
    return call(item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                QLatin1String(method), args);
  }
};

// The menu as a host reads it: every item's label, by id, and the whole
// tree as "label[child, child]".
struct ReadMenu {
  QMap<QString, int> ids;
  QMap<int, QVariantMap> properties;
  QStringList top;
};

ReadMenu readLayout(const DBusMenuLayoutItem& root) {
  ReadMenu read;
  std::function<void(const DBusMenuLayoutItem&, bool)> walk = [&](const DBusMenuLayoutItem& item,
                                                                  bool top) {
    const QString label = item.properties.value(QStringLiteral("label")).toString();
    read.ids.insert(label, item.id);
    read.properties.insert(item.id, item.properties);
    if (top) read.top << label;
    for (const DBusMenuLayoutItem& child : item.children) walk(child, item.id == 0);
  };
  walk(root, false);
  return read;
}

TEST_F(StatusNotifierTest, AHostsCallsOpenThePanelAtThePointerPlayAndShowTheMenu) {
  // Velmora registers its item with the watcher.
  QString registered;
  ASSERT_TRUE(waitFor([&] {
    for (const QString& line : watcherOutput().split(QLatin1Char('\n')))
      if (line.startsWith(QLatin1String("item "))) registered = line;
    return !registered.isEmpty();
  })) << qPrintable(watcherOutput());
  const QStringList parts = registered.split(QLatin1Char(' '));
  ASSERT_EQ(parts.size(), 3) << qPrintable(registered);
  // The item lives in this process, served by its event loop: every call
  // goes out asynchronously and is waited for with the loop running.
  const auto call = [&](const QString& interface, const QString& method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(parts[1], parts[2], interface, method);
    m.setArguments(args);
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(m);
    EXPECT_TRUE(waitFor([&] { return pending.isFinished(); }, 10000)) << qPrintable(method);
    EXPECT_FALSE(pending.isError()) << qPrintable(pending.error().message());
    return pending.reply().arguments().value(0);
  };
  const QString sni = QStringLiteral("org.kde.StatusNotifierItem");
  const auto click = [&](const char* method, const QPoint& p) {
    call(sni, QLatin1String(method), {p.x(), p.y()});
  };
  const QVariant itemStatus = call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("Get"), {sni, QStringLiteral("Status")});
  EXPECT_EQ(itemStatus.value<QDBusVariant>().variant().toString(), QStringLiteral("Active"));
  EXPECT_TRUE(menu->statusItemView()->globalRect().isEmpty())
      << "a StatusNotifierItem has no place on the screen";

  // A click: the host says where, Qt does not pass it on; the pointer is there.
  const QPoint at(700, 12);
  QCursor::setPos(at);
  ASSERT_TRUE(waitFor([&] { return QCursor::pos() == at; }, 5000));
  click("Activate", at);
  PanelController* panel = menu->panelController();
  ASSERT_TRUE(waitFor([&] { return panel->hasActivePanel() && panel->window()->isVisible(); }));
  QTest::qWait(PanelController::kOpenMs + 100);
  const QRect frame = panel->window()->geometry();
  EXPECT_NEAR(frame.x() + panel->backgroundView()->arrowX(), at.x(), 2);
  EXPECT_GT(frame.top(), at.y()) << "below a pointer at the top of the screen";
  EXPECT_TRUE(menu->hasActiveIcon());
  click("Activate", at);
  ASSERT_TRUE(waitFor([&] { return !panel->hasActivePanel(); }));
  EXPECT_FALSE(menu->hasActiveIcon());

  // The middle click plays the chosen station.
  MainWindowController* win = menu->mainWindowController();
  ASSERT_FALSE(win->stations().empty());
  win->setChosenStation(win->stations().front());
  QSignalSpy status(win->window()->txtStationDescription, &StyledTextLabel::styledTextChanged);
  click("SecondaryActivate", at);
  ASSERT_TRUE(waitFor([&] { return status.count() > 0; })) << "a play was started";

  // ContextMenu, from hosts that do not draw the menu themselves.
  click("ContextMenu", at);
  ASSERT_TRUE(waitFor([&] { return menu->trayMenu()->isVisible(); }, 5000));
  menu->trayMenu()->close();
}

// Installed, each state of the icon is an icon of the theme: a host gets its
// name, to draw it at its own size, and the pixmaps beside it.
TEST_F(StatusNotifierTest, AnInstalledIconGoesToTheHostByItsThemeNameToo) {
  // The icons where an installation puts them.
  const QString icons = dir.filePath(QStringLiteral("icons"));
  const QString status = icons + QStringLiteral("/hicolor/scalable/status");
  ASSERT_TRUE(QDir().mkpath(status));
  QFile index(icons + QStringLiteral("/hicolor/index.theme"));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write(
      "[Icon Theme]\nName=Hicolor\nDirectories=scalable/status\n\n"
      "[scalable/status]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n"
      "Context=Status\n");
  index.close();
  for (const char* image : {"iconVLMenuBarPauseH", "iconVLMenuBarPauseN"})
    ASSERT_TRUE(QFile::copy(
        QStringLiteral(VELMORA_SOURCE_DIR "/src/ui/images/%1.svg").arg(QLatin1String(image)),
        status + QLatin1Char('/') + StatusItem::themeName(QLatin1String(image)) +
            QStringLiteral(".svg")));
  QIcon::setThemeSearchPaths({icons});
  QIcon::setThemeName(QStringLiteral("hicolor"));

  QString registered;
  ASSERT_TRUE(waitFor([&] {
    for (const QString& line : watcherOutput().split(QLatin1Char('\n')))
      if (line.startsWith(QLatin1String("item "))) registered = line;
    return !registered.isEmpty();
  }));
  const QStringList parts = registered.split(QLatin1Char(' '));
  ASSERT_EQ(parts.size(), 3);
  const auto property = [&](const char* name) {
    return sessionBusProperty(parts[1], parts[2], QStringLiteral("org.kde.StatusNotifierItem"),
                              QLatin1String(name));
  };
  // The panel opens: the icon changes (highlighted), to the theme's.
  menu->togglePanel(QPoint(700, 12));
  EXPECT_TRUE(waitFor(
      [&] {
        return property("IconName").toString() == QLatin1String("velmora-tray-paused-active");
      },
      10000))
      << qPrintable(property("IconName").toString());
  const QList<QByteArray> pixmaps = readSniPixmaps(property("IconPixmap").value<QDBusArgument>());
  EXPECT_TRUE(std::any_of(pixmaps.begin(), pixmaps.end(), [](const QByteArray& p) {
    return !p.isEmpty();
  })) << "no pixmaps for hosts that draw no theme icon";
  menu->togglePanel(QPoint(700, 12));
  EXPECT_TRUE(waitFor(
      [&] { return property("IconName").toString() == QLatin1String("velmora-tray-paused"); },
      10000));
}

}  // namespace

namespace {

TEST(WheelSteps, EachHostsUnitsMakeOneStepANotchInTheRightDirection) {
  const struct {
    const char* host;
    bool angle;  // a Qt wheel event rather than a host's Scroll
    std::vector<int> deltas;
    std::vector<int> steps;
  } cases[] = {
      {"Qt wheel, two notches up, one down", true, {120, 120, -120}, {1, 1, -1}},
      {"KDE Plasma, a fast turn", false, {240, -360}, {2, -3}},
      {"a touchpad in angle units adds up", false, {40, 40, 39, 41, 60, 60}, {0, 0, 0, 1, 0, 1}},
      {"turning back starts afresh", false, {100, -100, -20}, {0, 0, -1}},
      {"GTK and Clutter hosts: 1 a notch, down is positive", false, {-1, -1, 1, 2}, {1, 1, -1, -2}},
      {"nothing", false, {0}, {0}},
      {"a hostile host's delta is bounded", false, {2147483647, -2147483647 - 1}, {100, -100}},
  };
  for (const auto& c : cases) {
    WheelSteps wheel;
    std::vector<int> got;
    for (const int d : c.deltas) got.push_back(c.angle ? wheel.addAngle(d) : wheel.addHostDelta(d));
    EXPECT_EQ(got, c.steps) << c.host;
  }
}

TEST(DBusMenuLabels, QtMnemonicsBecomeUnderscoresAndUnderscoresAreDoubled) {
  const struct {
    const char* text;
    const char* label;
  } cases[] = {
      {"&Play", "_Play"},
      {"Rock && Roll", "Rock & Roll"},
      {"radio_one", "radio__one"},
      {"Ends with &", "Ends with "},
      {"Add Station\tCtrl+N", "Add Station"},
      {"<b>x</b>", "<b>x</b>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DBusMenuExporter::labelFor(QString::fromUtf8(c.text)), QString::fromUtf8(c.label))
        << c.text;
}

TEST_F(StatusNotifierTest, ActivateOpensThePanelWhereTheHostWasClickedWhereverThePointerIs) {
  const QStringList item = registeredItem();
  ASSERT_EQ(item.size(), 2) << qPrintable(watcherOutput());
  ASSERT_EQ(menu->statusItemView()->kind(), StatusItem::Kind::StatusNotifierItem);
  QCursor::setPos(100, 500);
  const QPoint at(900, 12);
  callItem(item, "Activate", {at.x(), at.y()});
  PanelController* panel = menu->panelController();
  ASSERT_TRUE(waitFor([&] { return panel->hasActivePanel() && panel->window()->isVisible(); }));
  QTest::qWait(PanelController::kOpenMs + 100);
  EXPECT_NEAR(panel->window()->geometry().x() + panel->backgroundView()->arrowX(), at.x(), 2);
  callItem(item, "Activate", {at.x(), at.y()});
  ASSERT_TRUE(waitFor([&] { return !panel->hasActivePanel(); }));
}

// A panel that restarts (its watcher gone and back) shows the icon again.
TEST_F(StatusNotifierTest, AWatcherThatComesBackIsToldOfTheItemAgain) {
  const QStringList first = registeredItem();
  ASSERT_EQ(first.size(), 2);
  watcher.stop();
  // The new watcher writes afresh (the output file is appended to).
  ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("watcher.out"))));
  ChildProcess::Options o;
  o.stdoutFile = dir.filePath(QStringLiteral("watcher.out"));
  ASSERT_TRUE(watcher.start(QStringLiteral(VELMORA_SNI_WATCHER_BIN), {}, o));
  EXPECT_TRUE(waitFor(
      [&] { return watcherOutput().contains(QLatin1String("item ") + first.join(u' ')); }, 10000))
      << qPrintable(watcherOutput());
}

TEST_F(StatusNotifierTest, TheWheelAsHostsSendItTurnsTheVolumeAndTheToolTipSaysItForAMoment) {
  const QStringList item = registeredItem();
  ASSERT_EQ(item.size(), 2);
  Session& session = *launchedSession();
  session.setVolumePercent(50);
  const auto toolTip = [&] {
    const QVariant v = sessionBusProperty(
        item[0], item[1], QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip"));
    SniToolTip tip;
    v.value<QDBusArgument>() >> tip;
    return tip;
  };
  const QString before = toolTip().description;
  ASSERT_FALSE(before.isEmpty());
  QSignalSpy newTip(menu->statusItemView()->notifierItem(), &StatusNotifierItem::NewToolTip);
  const QString vertical = QStringLiteral("vertical");
  // KDE: two notches up; GNOME and GTK hosts: one notch down.
  callItem(item, "Scroll", {240, vertical});
  EXPECT_EQ(session.volumePercent(), 60);
  EXPECT_EQ(toolTip().description, QStringLiteral("Volume 60%"));
  EXPECT_GE(newTip.count(), 1) << "hosts showing the tool tip hear of the change";
  callItem(item, "Scroll", {1, QStringLiteral("Vertical")});
  EXPECT_EQ(session.volumePercent(), 55);
  // Sideways turns nothing.
  callItem(item, "Scroll", {-120, QStringLiteral("horizontal")});
  EXPECT_EQ(session.volumePercent(), 55);
  // It never goes past the ends.
  callItem(item, "Scroll", {120 * 30, vertical});
  EXPECT_EQ(session.volumePercent(), 100);
  // The tool tip is back to what it said.
  EXPECT_TRUE(waitFor([&] { return toolTip().description == before; }, StatusItem::kBriefMs + 3000))
      << qPrintable(toolTip().description);
}

TEST_F(StatusNotifierTest, TheMenuGoesToTheHostFollowsTheStateAndItsClicksTriggerIt) {
  const QStringList item = registeredItem();
  ASSERT_EQ(item.size(), 2);
  const QVariant menuPath = sessionBusProperty(
      item[0], item[1], QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu"));
  EXPECT_EQ(menuPath.value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));
  const auto layout = [&](int parent = 0) {
    const QDBusMessage reply = callMenu(item, "GetLayout", {parent, -1, QStringList()});
    DBusMenuLayoutItem root;
    if (reply.arguments().size() == 2) reply.arguments().at(1).value<QDBusArgument>() >> root;
    return std::make_pair(reply.arguments().value(0).toUInt(), root);
  };
  auto [revision, root] = layout();
  ReadMenu read = readLayout(root);
  EXPECT_EQ(read.top.mid(0, 2),
            (QStringList{QStringLiteral("Show Velmora"), QStringLiteral("Play")}));
  EXPECT_TRUE(read.top.contains(QStringLiteral("Sleep Timer"))) << qPrintable(read.top.join(u'|'));
  EXPECT_TRUE(read.top.contains(QStringLiteral("Quit Velmora")));
  const int sleepId = read.ids.value(QStringLiteral("Sleep Timer"));
  EXPECT_EQ(read.properties[sleepId].value(QStringLiteral("children-display")).toString(),
            QStringLiteral("submenu"));
  const int quarter = read.ids.value(QStringLiteral("15 Minutes"));
  ASSERT_GT(quarter, 0) << "the submenu's items come with it";
  EXPECT_EQ(read.properties[read.ids.value(QStringLiteral("Play"))]
                .value(QStringLiteral("enabled"), true)
                .toBool(),
            false)
      << "nothing chosen to play yet";
  const int addId = read.ids.value(QStringLiteral("Add Station…"));
  ASSERT_GT(addId, 0);
  QVariant shortcut = read.properties[addId].value(QStringLiteral("shortcut"));
  EXPECT_EQ(qdbus_cast<QList<QStringList>>(shortcut),
            (QList<QStringList>{{QStringLiteral("Control"), QStringLiteral("N")}}));

  // A station is chosen: the menu changes, and hosts hear of it once.
  QSignalSpy updated(menu->statusItemView()->notifierItem()->menuExporter(),
                     &DBusMenuExporter::LayoutUpdated);
  MainWindowController* win = menu->mainWindowController();
  ASSERT_FALSE(win->stations().empty());
  const StationRef station = win->stations().front();
  launchedSession()->playStation(station);
  ASSERT_TRUE(waitFor([&] { return updated.count() > 0; }, 10000));
  QTest::qWait(200);
  auto [revision2, root2] = layout();
  EXPECT_GT(revision2, revision);
  read = readLayout(root2);
  EXPECT_TRUE(read.ids.contains(DBusMenuExporter::labelFor(
      QString(station->mainText).replace(QLatin1Char('&'), QLatin1String("&&")))))
      << "the station's name is in the menu";

  // A click the host reports triggers the item: 15 minutes of sleep timer.
  callMenu(item, "AboutToShow", {sleepId});
  callMenu(item, "Event",
           {quarter, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  EXPECT_TRUE(waitFor([&] { return launchedSession()->sleepTimer().isActive(); }, 5000));
  EXPECT_NEAR(launchedSession()->sleepTimer().remainingSeconds(), 15 * 60, 5);
  const QDBusMessage state =
      callMenu(item, "GetProperty", {quarter, QStringLiteral("toggle-state")});
  EXPECT_EQ(state.arguments().value(0).value<QDBusVariant>().variant().toInt(), 1)
      << "the running choice is ticked";

  // What a host gets for items that are not there.
  EXPECT_EQ(callMenu(item, "GetLayout", {99999, -1, QStringList()}).type(),
            QDBusMessage::ErrorMessage);
  const QDBusMessage group =
      callMenu(item, "EventGroup",
               {QVariant::fromValue(
                   QList<DBusMenuEvent>{{99999, QStringLiteral("clicked"), QDBusVariant(0), 0u}})});
  EXPECT_EQ(qdbus_cast<QList<int>>(group.arguments().value(0)), QList<int>{99999});

  // A client that is not Qt (libdbus's own dbus-send) reads the same tree.
  QProcess send;
  send.start(QStringLiteral("dbus-send"),
             {QStringLiteral("--session"), QStringLiteral("--print-reply"),
              QStringLiteral("--dest=") + item[0], QStringLiteral("/MenuBar"),
              QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("int32:0"),
              QStringLiteral("int32:-1"), QStringLiteral("array:string:label")});
  ASSERT_TRUE(waitFor([&] { return send.state() == QProcess::NotRunning; }, 10000));
  const QString printed = QString::fromUtf8(send.readAllStandardOutput());
  EXPECT_TRUE(printed.contains(QLatin1String("string \"15 Minutes\""))) << qPrintable(printed);
  EXPECT_FALSE(printed.contains(QLatin1String("toggle-state"))) << "only the names asked for";
}

// A real host: the standalone GTK tray of gtk-sni-tray, which runs the
// watcher itself, draws the item from its pixmaps, opens its menu with
// libdbusmenu, and turns clicks and the wheel into the item's methods.
class RealTrayHost : public LaunchedOnTheBus {
 protected:
  ChildProcess host;

  void SetUp() override {
    const QString bin = QStandardPaths::findExecutable(QStringLiteral("gtk-sni-tray-standalone"));
    ASSERT_FALSE(bin.isEmpty()) << "scripts/install-deps.sh test installs it";
    ChildProcess::Options o;
    o.env = {QStringLiteral("NO_AT_BRIDGE=1")};
    o.stderrFile = dir.filePath(QStringLiteral("host.err"));
    // Once in a while, on a busy machine, the host never says it is there
    // (its watcher and its bar start side by side in one process); a second
    // start finds it.
    bool up = false;
    for (int attempt = 1; attempt <= 2 && !up; ++attempt) {
      ASSERT_TRUE(
          host.start(bin,
                     {QStringLiteral("--watcher"), QStringLiteral("--bottom"),
                      QStringLiteral("--center"), QStringLiteral("--length"),
                      QStringLiteral("1 % 2"), QStringLiteral("--size"), QStringLiteral("32")},
                     o));
      up = waitFor([] { return StatusNotifierItem::hostAvailable(); }, 15000);
      if (!up) host.stop();
    }
    ASSERT_TRUE(up) << "the host did not come up: " << qPrintable(hostErrors());
    launch();
  }

  void TearDown() override {
    LaunchedOnTheBus::TearDown();
    host.stop();
  }

  QString hostErrors() const {
    QFile f(dir.filePath(QStringLiteral("host.err")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
  }

  // The host's windows on the screen: its bar, and its menu while open.
  static int visibleHostWindows() {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), QStringLiteral("^gtk-sni-tray-standalone$")});
    if (!search.waitForFinished(5000)) return 0;
    return int(search.readAllStandardOutput().trimmed().split('\n').size());
  }

  // Where the host drew the icon: what differs from the bar's background
  // in its strip at the bottom of the screen.
  static QRect drawnIcon() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect all = screen->geometry();
    const QImage strip = screen->grabWindow(0, 0, all.height() - 32, all.width(), 32).toImage();
    if (strip.isNull()) return {};
    const QRgb background = strip.pixel(0, 16);
    QRect found;
    for (int y = 0; y < strip.height(); ++y)
      for (int x = 0; x < strip.width(); ++x) {
        const QRgb p = strip.pixel(x, y);
        if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                std::abs(qBlue(p) - qBlue(background)) >
            60)
          found |= QRect(x, y + all.height() - 32, 1, 1);
      }
    return found;
  }
};

bool xdotool(const QStringList& args) {
  return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

TEST_F(RealTrayHost, ItsClicksWheelAndMenuReachVelmora) {
  QRect icon;
  ASSERT_TRUE(waitFor(
      [&] {
        icon = drawnIcon();
        return menu->statusItemView() && icon.width() > 8;
      },
      20000))
      << "the host drew no icon";
  ASSERT_EQ(menu->statusItemView()->kind(), StatusItem::Kind::StatusNotifierItem);
  const QPoint at = icon.center();
  const auto mouse = [&](const QStringList& what) {
    return xdotool(
        QStringList{QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())} +
        what);
  };

  // A left click: the panel opens above the icon, pointing at it.
  ASSERT_TRUE(mouse({QStringLiteral("click"), QStringLiteral("1")}));
  PanelController* panel = menu->panelController();
  ASSERT_TRUE(waitFor([&] { return panel->hasActivePanel() && panel->window()->isVisible(); }));
  QTest::qWait(PanelController::kOpenMs + 100);
  const QRect frame = panel->window()->geometry();
  EXPECT_NEAR(frame.x() + panel->backgroundView()->arrowX(), at.x(), 2);
  EXPECT_LE(frame.bottom(), icon.top());
  ASSERT_TRUE(mouse({QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(waitFor([&] { return !panel->hasActivePanel(); }));

  // The wheel: two notches up, one down.
  Session& session = *launchedSession();
  session.setVolumePercent(50);
  ASSERT_TRUE(mouse({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                     QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("4")}));
  EXPECT_TRUE(waitFor([&] { return session.volumePercent() == 60; }, 5000))
      << session.volumePercent();
  ASSERT_TRUE(mouse({QStringLiteral("click"), QStringLiteral("5")}));
  EXPECT_TRUE(waitFor([&] { return session.volumePercent() == 55; }, 5000))
      << session.volumePercent();
  EXPECT_EQ(menu->statusItemView()->notifierItem()->toolTipText(), QStringLiteral("Volume 55%"));

  // The middle click plays the chosen station.
  MainWindowController* win = menu->mainWindowController();
  ASSERT_FALSE(win->stations().empty());
  win->setChosenStation(win->stations().front());
  ASSERT_TRUE(mouse({QStringLiteral("click"), QStringLiteral("2")}));
  EXPECT_TRUE(waitFor([&] { return bool(session.station()); }, 5000)) << "a play was started";

  // A right click: the host opens the menu it read (the menu brought up to
  // date first), and an item chosen there with the keyboard is triggered.
  QSignalSpy shown(menu->trayMenu(), &QMenu::aboutToShow);
  QAction* first = menu->trayMenu()->actions().first();
  QSignalSpy triggered(first, &QAction::triggered);
  const int windowsBefore = visibleHostWindows();
  ASSERT_TRUE(mouse({QStringLiteral("click"), QStringLiteral("3")}));
  ASSERT_TRUE(waitFor([&] { return shown.count() > 0; }, 10000));
  // The keys go to the menu once it is on the screen (and holds the keyboard).
  ASSERT_TRUE(waitFor([&] { return visibleHostWindows() > windowsBefore; }, 10000))
      << "the host's menu did not appear";
  QTest::qWait(300);
  xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
  EXPECT_TRUE(waitFor([&] { return triggered.count() > 0; }, 10000))
      << qPrintable(first->text()) << " was not triggered";
}

}  // namespace
