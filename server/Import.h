// Filling the catalogue: radio-browser.info station dumps and the demo
// catalogue ./run serves from this machine.
#pragma once

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::directory {

class Store;

struct ImportReport {
  int inserted = 0;
  int updated = 0;
  int skipped = 0;
  std::vector<std::string> problems;  // the first few skipped entries and why
};

class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON array of radio-browser's /json/stations, read entry by entry.
// Upserts by stationuuid in one transaction; an entry that is no usable
// station is skipped and counted. Throws ImportError (changing nothing) when
// the file is not such an array or is not JSON.
ImportReport importRadioBrowser(Store& store, std::istream& json);
ImportReport importRadioBrowser(Store& store, const std::string& jsonText);

// radio-browser's codec name as the client's format names it.
std::string formatForCodec(const std::string& codec);

// The demo catalogue: streams under streamBase (Icecast), playlists, the HLS
// stream and the web-only page under pageBase.
int seedDemo(Store& store, const std::string& streamBase, const std::string& pageBase);

}  // namespace velmora::directory
