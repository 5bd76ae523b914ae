// GUI tests run on a private Xvfb with a tray host; this checks that host.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

TEST(TrayHost, ATrayIconGetsAPlaceOnTheDisplay) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::red);
  QSystemTrayIcon icon{QIcon(pixmap)};
  icon.show();
  QElapsedTimer timer;
  timer.start();
  while (icon.geometry().isEmpty() && timer.elapsed() < 10000) QApplication::processEvents();
  EXPECT_FALSE(icon.geometry().isEmpty());
}
