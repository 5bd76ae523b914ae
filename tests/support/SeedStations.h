// Test support: a directory database holding test stations that all play
// one address, for DirectoryServer::Options::seed. Needs the directory
// service's sources (Catalogue, Database) on the include path.
#pragma once

#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Database.h"

namespace velmora::test {

// `names` most popular first, genre "Folk", ids from the names in lower case
// with dashes ("Alpha Radio" is "alpha-radio"), each with one MP3 stream at
// `address`.
inline std::function<void(const std::string&)> stationsPlaying(std::vector<const char*> names,
                                                               std::string address) {
  return [names = std::move(names), address = std::move(address)](const std::string& path) {
    directory::Database db(path);
    directory::Transaction t(db.connection());
    int popularity = 900;
    for (const char* name : names) {
      directory::StationRecord s;
      s.id = QByteArray(name).toLower().replace(' ', '-').toStdString();
      s.source = "test";
      s.name = name;
      s.genre = "Folk";
      s.popularity = popularity--;
      s.streams = {{"mp3", address}};
      directory::Catalogue::upsert(db.connection(), s);
    }
    directory::Catalogue::refreshSearch(db.connection());
    t.commit();
  };
}

}  // namespace velmora::test
