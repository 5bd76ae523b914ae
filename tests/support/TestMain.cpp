// main() of every test executable: the tests run against a fresh home, so
// no test reads or writes the user's real settings, files or sockets.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "player/EngineModule.h"

#ifdef VELMORA_TEST_GUI
#include <QApplication>
#include <QTranslator>

#include "XServer.h"
#else
#include <QCoreApplication>
#endif

int main(int argc, char* argv[]) {
  testing::InitGoogleTest(&argc, argv);
  // Every test program links the engine; none searches for it.
  velmora::Player::useLinkedEngine(&velmora_create_player);
  QTemporaryDir home;
  if (!home.isValid()) {
    std::fprintf(stderr, "cannot create a temporary home\n");
    return 1;
  }
  const QByteArray h = home.path().toLocal8Bit();
  ::setenv("HOME", h.constData(), 1);
  for (const char* sub :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const QByteArray dir = h + '/' + QByteArray(sub).toLower();
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QFile::setPermissions(QString::fromLocal8Bit(dir),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv(sub, dir.constData(), 1);
  }
  ::unsetenv("VELMORA_SERVICE_CONF");
  ::setenv("VELMORA_TEST_STATE", VELMORA_TEST_STATE, 0);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("XDG_CONFIG_DIRS", (h + "/etc-xdg").constData(), 1);

#ifdef VELMORA_TEST_GUI
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  velmora::test::XServer x;
  // Listing the tests needs no display.
  if (!testing::GTEST_FLAG(list_tests)) {
    if (!x.start()) {
      std::fprintf(stderr, "GUI tests need a display: %s\n", qPrintable(x.error()));
      return 1;
    }
    ::setenv("DISPLAY", qPrintable(x.display()), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Xvfb has no GPU; Chromium's attempts only slow the pages down.
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-software-rasterizer", 0);
  }
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  QApplication app(argc, argv);
  // As the program does for English: the texts' plural forms.
  QTranslator english;
#ifdef VELMORA_TRANSLATIONS_DIR
  if (english.load(QStringLiteral("velmora_en"), QStringLiteral(VELMORA_TRANSLATIONS_DIR)))
    QCoreApplication::installTranslator(&english);
#endif
#else
  QCoreApplication app(argc, argv);
#endif
  QCoreApplication::setOrganizationName(QStringLiteral("velmora"));
  QCoreApplication::setApplicationName(QStringLiteral("velmora"));
  return RUN_ALL_TESTS();
}
