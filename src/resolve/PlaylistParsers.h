#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// Tolerant scanners over playlist text: they never fail, they only find
// fewer entries. Entries come back as found (untrimmed unless said), in file
// order; none is checked to be a URL. No network, no store.

struct ASXParser {
  // XML pass over Entry/Ref elements, then the text fallbacks.
  static QStringList parseItem(const QString& text);
  // Text scan of ASX that is not well-formed XML.
  static QStringList alternateParse(const QString& text);
  // The INI-like reference format: [Reference], Ref1=..., Ref2=...
  static QStringList previousASXVersionParse(const QString& text);
};

struct M3UParser {
  static QStringList parseItem(const QString& text);
  static QStringList parseSimple(const QString& text);
  static QStringList parseExtended(const QString& text);
  // True when the text is an HLS playlist (its address is a stream itself).
  static bool isHls(const QString& text);
};

struct PLSParser {
  // No list when no entry was found.
  static std::optional<QStringList> parseItem(const QString& text);
};

}  // namespace velmora
