// A launched Velmora under Xvfb whose directory (a real velmora-directory)
// holds stations ("Alpha Radio" unless a test names more) playing a private
// Icecast, with sound into a private PulseAudio: what the window tests of
// playing share.
#pragma once

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "DirectoryServer.h"
#include "Launch.h"
#include "PrivateIcecast.h"
#include "PulseServer.h"
#include "SeedStations.h"
#include "TestDisplay.h"
#include "Wait.h"
#include "app/MenuController.h"
#include "player/Session.h"
#include "player/StreamController.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StyledTextLabel.h"
#include "ui/TableViews.h"

namespace velmora::test {

class LiveWindowTest : public testing::Test {
 protected:
  PrivateIcecast icecast;
  PulseServer pulse;
  DirectoryServer directory;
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
    o.seed = stationsPlaying(stationNames(), icecast.url().toStdString());
    ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());
    qputenv("VELMORA_DIRECTORY_URL", directory.url().toUtf8());
    qputenv("VELMORA_API_KEY", DirectoryServer::kKey);
    beforeLaunch();
    const auto loaded = launchVelmora(controller, menu);
    view = menu->mainWindowController()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QApplication::setActiveWindow(view);  // no window manager on the test display
    ASSERT_TRUE(waitFor([&] { return loaded->count() > 0; }));
  }

  void TearDown() override { endVelmora(menu, controller); }

  // The directory's stations, most popular first, all playing the Icecast.
  virtual std::vector<const char*> stationNames() const { return {"Alpha Radio"}; }
  // What a test sets up before Velmora starts.
  virtual void beforeLaunch() {}

  Session& session() const { return menu->mainWindowController()->session(); }
  QString status() const { return view->txtStationDescription->text(); }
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
  // A click with `button` on the tray icon, as the pointer makes it.
  void clickTrayIcon(int button) {
    const QRect icon = trayIcon();
    QProcess::execute(
        QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(icon.center().x()),
         QString::number(icon.center().y()), QStringLiteral("click"), QString::number(button)});
  }
  // The tray icon's menu, opened with a right click on the icon.
  QMenu* openTrayMenu() {
    if (trayIcon().width() <= 0) return nullptr;
    clickTrayIcon(3);
    if (!waitFor([&] { return menu->trayMenu()->isVisible(); }, 5000)) return nullptr;
    return menu->trayMenu();
  }
};

}  // namespace velmora::test
