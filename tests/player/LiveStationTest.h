// A live loopback station as a listener reaches it: a real velmora-directory
// whose one station, "live", plays the station's address, a stream
// controller on it at full volume, and a recorded PulseAudio sink.
#pragma once

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "Catalogue.h"
#include "Database.h"
#include "DirectoryServer.h"
#include "LiveStreamServer.h"
#include "PulseServer.h"
#include "Wait.h"
#include "directory/DataStore.h"
#include "directory/VelmoraAPIClient.h"
#include "platform/Preferences.h"
#include "player/Player.h"
#include "player/StreamController.h"

namespace velmora::test {

// The programme every live station here plays: the pitch sweep, as MP3.
inline const QByteArray& sweepProgramme() {
  static const QByteArray mp3 = LiveStreamServer::sweepMp3(120);
  return mp3;
}

class LiveStationTest : public testing::Test {
 protected:
  PulseServer pulse;
  QTemporaryDir dir;
  std::unique_ptr<LiveStreamServer> station;
  DirectoryServer directory;
  std::unique_ptr<VelmoraAPIClient> client;
  std::unique_ptr<Preferences> prefs;
  std::unique_ptr<DataStore> store;
  std::unique_ptr<StreamController> controller;

  void SetUp() override {
    ASSERT_TRUE(pulse.start()) << qPrintable(pulse.error());
    pulse.exportToThisProcess();
    ASSERT_GT(sweepProgramme().size(), 100000) << "ffmpeg made no programme";
  }

  void TearDown() override {
    if (controller) {
      auto player = controller->streamer();
      controller.reset();
      if (player) waitFor([&] { return !player->threadsRunning(); }, 10000);
    }
  }

  // A directory whose one station, "live", plays `address`, and the
  // controller that plays from it.
  void startDirectory(const QString& address) {
    DirectoryServer::Options o;
    o.demo = false;
    o.seed = [address](const std::string& path) {
      directory::Database db(path);
      directory::Transaction t(db.connection());
      directory::StationRecord s;
      s.id = "live";
      s.source = "test";
      s.name = "Live";
      s.streams = {{"mp3", address.toStdString()}};
      directory::Catalogue::upsert(db.connection(), s);
      directory::Catalogue::refreshSearch(db.connection());
      t.commit();
    };
    ASSERT_TRUE(directory.start(o)) << qPrintable(directory.error());
    client = std::make_unique<VelmoraAPIClient>(QUrl(directory.url()),
                                                QLatin1String(DirectoryServer::kKey));
    prefs = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.conf")));
    store = std::make_unique<DataStore>(dir.path(), *client, *prefs);
    controller = std::make_unique<StreamController>(*store);
    controller->setVolume(1.0f);
  }

  void play() {
    auto s = std::make_shared<StationObject>();
    s->stationId = QStringLiteral("live");
    s->mainText = QStringLiteral("Live");
    controller->startPlayingStation(s);
  }
};

}  // namespace velmora::test
