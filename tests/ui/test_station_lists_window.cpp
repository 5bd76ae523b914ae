// Station lists in and out of the window under Xvfb, against a real
// velmora-directory: the favourites and the listener's own stations
// exported as M3U8, PLS and XSPF, cleared, and brought back by a file
// dropped on the window; a list another player wrote; a broken file.
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>

#include "LiveWindowTest.h"
#include "QtPrinters.h"
#include "directory/DataStore.h"
#include "directory/OwnStations.h"
#include "ui/Controls.h"

using namespace velmora;
using namespace velmora::test;

namespace {

class StationListsWindow : public LiveWindowTest {
 protected:
  QTemporaryDir files;

  MainWindowController& win() const { return *menu->mainWindowController(); }
  OwnStations& own() const { return win().ownStations(); }
  QStringList favoriteIds() const {
    QStringList ids;
    for (const StationRef& s : DataStore::sharedInstance().favorites()) ids << s->stationId;
    return ids;
  }
  QStringList ownNames() const {
    QStringList names;
    for (const StationRef& s : own().stations()) names << s->mainText;
    return names;
  }
  QString write(const char* name, const QByteArray& bytes) const {
    const QString path = files.filePath(QString::fromUtf8(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
  }
  // The file dropped on the window, as a file manager drops it; the
  // summary that comes of it.
  QMessageBox* drop(const QString& path) {
    if (QMessageBox* last = win().importSummary()) last->close();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at(view->width() / 2, view->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(view, &dropped);
    if (!waitFor([&] { return win().importSummary() && win().importSummary()->isVisible(); },
                 20000))
      return nullptr;
    return win().importSummary();
  }
  void clearAll() {
    for (const StationRef& s : StationList(own().stations())) own().remove(s);
    for (const StationRef& s : StationList(DataStore::sharedInstance().favorites()))
      DataStore::sharedInstance().removeFavorite(s);
    ASSERT_TRUE(favoriteIds().isEmpty() && ownNames().isEmpty());
  }
};

TEST_F(StationListsWindow, ExportedListsComeBackAsTheSameFavoritesAndOwnStations) {
  // A favourite from the directory (its stream not yet asked for), and a
  // station of the listener's own.
  clickStation("Alpha Radio");
  ASSERT_TRUE(waitFor([&] { return view->btnFavorites->isVisible(); }));
  QTest::mouseClick(view->btnFavorites, Qt::LeftButton);
  ASSERT_EQ(favoriteIds(), QStringList{QStringLiteral("alpha-radio")});
  ASSERT_TRUE(own().add({QStringLiteral("Café <i>Nuit</i>, Paris"),
                         QStringLiteral("http://nuit.example/live.mp3"),
                         QStringLiteral("Jazz"),
                         {}}));

  for (const char* name : {"mine.m3u8", "mine.pls", "mine.xspf"}) {
    SCOPED_TRACE(name);
    const QString path = files.filePath(QString::fromLatin1(name));
    win().exportStationsTo(path);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(path); }, 20000))
        << qPrintable(view->lblListStatus->text());
    EXPECT_TRUE(view->lblListStatus->text().startsWith(QLatin1String("2 stations exported")))
        << qPrintable(view->lblListStatus->text());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The address that plays (the directory's stream) and the id.
    EXPECT_TRUE(text.contains(icecast.url().toUtf8())) << text.constData();
    EXPECT_TRUE(text.contains("alpha-radio")) << text.constData();

    clearAll();
    QMessageBox* summary = drop(path);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->informativeText(),
              QStringLiteral("Favorites added: 1. Your own stations added: 1."));
    EXPECT_EQ(favoriteIds(), QStringList{QStringLiteral("alpha-radio")});
    EXPECT_EQ(ownNames(), QStringList{QStringLiteral("Café <i>Nuit</i>, Paris")});
    EXPECT_EQ(own().stations().first()->stationGenre, QStringLiteral("Jazz"));
    EXPECT_EQ(OwnStations::addressOf(*own().stations().first()),
              QStringLiteral("http://nuit.example/live.mp3"));
    // The same file again adds nothing, and says why.
    summary = drop(path);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->informativeText(),
              QStringLiteral("Favorites added: 0. Your own stations added: 0. Not added: 2."));
    EXPECT_TRUE(summary->detailedText().contains(QLatin1String("already a favorite")));
    EXPECT_TRUE(summary->detailedText().contains(QLatin1String("already one of your stations")));
    summary->close();
  }
}

TEST_F(StationListsWindow, AnotherPlayersListImportsAsAListenerExpectsAndABrokenOneChangesNothing) {
  // Windows line ends, Latin-1, comments, a relative entry, a local file,
  // and a directory station's id that is unknown: it plays by its address.
  const QString foreign =
      write("old player.m3u",
            "#EXTM3U\r\n# my list\r\n#EXTINF:-1,Radio Caf\xe9\r\nhttp://cafe.example/stream\r\n"
            "#EXTINF:-1,Song\r\nmusic/song.mp3\r\n#EXTINF:-1,Home\r\n/home/me/x.mp3\r\n"
            "#EXTVELMORA-ID:gone-station\r\nhttp://gone.example/a.aac\r\n");
  QMessageBox* summary = drop(foreign);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->text(), QStringLiteral("Imported “old player.m3u”."));
  EXPECT_EQ(summary->informativeText(),
            QStringLiteral("Favorites added: 0. Your own stations added: 2. Not added: 2."));
  EXPECT_EQ(ownNames(),
            (QStringList{QStringLiteral("Radio Café"), QStringLiteral("gone.example/a.aac")}));
  EXPECT_TRUE(summary->detailedText().contains(QLatin1String("music/song.mp3")))
      << qPrintable(summary->detailedText());
  EXPECT_EQ(summary->textFormat(), Qt::PlainText);
  summary->close();

  // A broken file, given on the command line to the running Velmora:
  // a clear error, nothing changed.
  const QString junk = write("junk.pls", QByteArray(2048, '\x01'));
  menu->importWhenReady(junk);
  ASSERT_TRUE(
      waitFor([&] { return win().importSummary() && win().importSummary()->isVisible(); }, 10000));
  EXPECT_EQ(win().importSummary()->text(),
            QStringLiteral("“junk.pls” could not be imported. Nothing was changed."));
  EXPECT_FALSE(win().importSummary()->informativeText().isEmpty());
  EXPECT_EQ(ownNames().size(), 2);
  EXPECT_TRUE(favoriteIds().isEmpty());
}

}  // namespace
