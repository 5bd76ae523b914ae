/*
 * Checks and takes apart the text of a request with pure functions that share no state.
 * pathSegment cuts the raw target first and only then hands the piece to percentDecode, so an
 * escaped slash stays inside its segment. Broken input comes back as false or an absent optional,
 * or is left out of the resulting list; the caller turns that into an error answer. Decoded bytes
 * need not be UTF-8, so isValidUtf8 belongs after decoding and before utf8Length, which counts
 * correctly only on valid text.
 */
#include "RequestText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace velmora::directory {

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below would read
    // past it.
    if (i + size_t(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms, surrogates and values past U+10FFFF are refused: C0 AF decodes to 0x2F,
    // below the 0x80 that two bytes must reach, and ED A0 80 gives 0xD800.
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += size_t(extra) + 1;
  }
  return true;
}

size_t utf8Length(std::string_view s) {
  return size_t(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return std::nullopt;
    out += char(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
    i += 2;
  }
  return out;
}

std::optional<std::string> pathSegment(std::string_view target, std::string_view prefix) {
  // The query goes first, or a slash inside it would count as a second segment.
  target = target.substr(0, target.find_first_of("?#"));
  if (target.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view raw = target.substr(prefix.size());
  if (raw.find('/') != std::string_view::npos) return std::nullopt;
  return percentDecode(raw);
}

std::vector<std::string> regionsFromAcceptLanguage(std::string_view header) {
  struct Entry {
    double q;
    std::string region;
  };
  std::vector<Entry> entries;
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find(',', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(start, end - start);
    // Moved on before the continue below, which would otherwise loop on the same item.
    start = end + 1;
    double q = 1.0;
    if (const size_t semi = item.find(';'); semi != std::string_view::npos) {
      std::string_view param = item.substr(semi + 1);
      const size_t eq = param.find("q=");
      if (eq != std::string_view::npos) q = std::atof(std::string(param.substr(eq + 2)).c_str());
      item = item.substr(0, semi);
    }
    // atof gives 0 for a weight it cannot read, so such an item is dropped like an explicit q=0.
    if (q <= 0) continue;
    // Subtags after the language: the region is the one of two letters.
    std::string tag(item);
    std::replace(tag.begin(), tag.end(), '_', '-');
    size_t pos = tag.find('-');
    // The first two-letter subtag wins: zh-Hant-TW passes over Hant and gives TW.
    while (pos != std::string::npos) {
      const size_t next = tag.find('-', pos + 1);
      std::string sub =
          tag.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
      sub.erase(std::remove_if(sub.begin(), sub.end(), [](char c) { return c == ' '; }), sub.end());
      if (sub.size() == 2 && std::isalpha(static_cast<unsigned char>(sub[0])) &&
          std::isalpha(static_cast<unsigned char>(sub[1]))) {
        for (char& c : sub) c = char(std::toupper(static_cast<unsigned char>(c)));
        entries.push_back({q, sub});
        break;
      }
      pos = next;
    }
    if (end == header.size()) break;
  }
  // Stable, so equal weights keep the header's order; the loop below then keeps a repeated region
  // at its most preferred place.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.q > b.q; });
  std::vector<std::string> regions;
  for (const Entry& e : entries)
    if (std::find(regions.begin(), regions.end(), e.region) == regions.end())
      regions.push_back(e.region);
  return regions;
}

std::vector<std::string> formatList(std::string_view text) {
  std::vector<std::string> formats;
  std::string current;
  // The added comma flushes the last name; empty names are skipped, so "MP3, aac,," gives mp3,
  // aac.
  for (const char c : std::string(text) + ",") {
    if (c == ',') {
      if (!current.empty()) formats.push_back(current);
      current.clear();
    } else if (c != ' ') {
      current += char(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return formats;
}

}  // namespace velmora::directory
