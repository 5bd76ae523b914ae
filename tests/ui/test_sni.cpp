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
#include <QSignalSpy>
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
#include "app/MenuController.h"
#include "app/PanelController.h"
#include "app/StatusItem.h"
#include "directory/DataStore.h"
#include "platform/Preferences.h"
#include "player/StreamController.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StyledTextLabel.h"

using namespace velmora;
using namespace velmora::test;

namespace {

class StatusNotifierTest : public testing::Test {
 protected:
  QTemporaryDir dir;
  ChildProcess watcher;
  DirectoryServer directory;
  std::unique_ptr<StreamController> controller;
  std::unique_ptr<MenuController> menu;

  QString watcherOutput() const {
    QFile f(dir.filePath(QStringLiteral("watcher.out")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        << "run under dbus-run-session";
    ChildProcess::Options o;
    o.stdoutFile = dir.filePath(QStringLiteral("watcher.out"));
    o.stderrFile = dir.filePath(QStringLiteral("watcher.err"));
    ASSERT_TRUE(watcher.start(QStringLiteral(VELMORA_SNI_WATCHER_BIN), {}, o));
    ASSERT_TRUE(waitFor([&] { return watcherOutput().startsWith(QLatin1String("ready")); }));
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
    watcher.stop();
  }
};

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
