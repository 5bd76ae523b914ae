// libFuzzer target for the station list reader: a file a listener imports
// may come from anywhere, and must never crash it, hang it or make it read
// out of bounds. What it reads is written again and read back, which must
// give the same entries.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "resolve/StationListFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const velmora::StationListRead read = velmora::readStationList(bytes);
  if (!read.ok() || read.entries.isEmpty()) return 0;
  for (const auto format : {velmora::StationListFormat::M3U8, velmora::StationListFormat::PLS,
                            velmora::StationListFormat::XSPF}) {
    const velmora::StationListRead again =
        velmora::readStationList(velmora::writeStationList(read.entries, format));
    if (!again.ok() || again.entries != read.entries) std::abort();
  }
  return 0;
}
