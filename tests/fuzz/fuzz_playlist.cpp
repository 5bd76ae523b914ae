// libFuzzer target for one playlist parser, chosen at build time
// (-DVELMORA_FUZZ_ASX, _M3U or _PLS). The parsers must never crash, hang or
// read out of bounds, whatever bytes a station's server sends.
#include <QString>

#include <cstddef>
#include <cstdint>

#include "resolve/PlaylistParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The URL parser hands over at most 9,999 characters of decoded text.
  if (size > 12000) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
#if defined(VELMORA_FUZZ_ASX)
  velmora::ASXParser::parseItem(text);
  velmora::ASXParser::alternateParse(text);
  velmora::ASXParser::previousASXVersionParse(text);
#elif defined(VELMORA_FUZZ_M3U)
  velmora::M3UParser::parseSimple(text);
  velmora::M3UParser::parseExtended(text);
  velmora::M3UParser::isHls(text);
#elif defined(VELMORA_FUZZ_PLS)
  velmora::PLSParser::parseItem(text);
#else
#error "choose a parser"
#endif
  return 0;
}
