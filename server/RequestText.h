// Reading what a client sent: path segments, UTF-8, the language header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::directory {

bool isValidUtf8(std::string_view text);
size_t utf8Length(std::string_view text);  // code points of valid UTF-8

// %XX escapes decoded; '+' stays '+' (this is a path). Absent on a broken escape.
std::optional<std::string> percentDecode(std::string_view text);

// The one path segment after `prefix` in a raw request target ("/search/a%2Fb?x=1"
// with "/search/" gives "a/b"). Absent when the target does not start with the
// prefix, holds a second segment, or has a broken escape.
std::optional<std::string> pathSegment(std::string_view target, std::string_view prefix);

// Country codes named by an Accept-Language header, most preferred first:
// "en-GB;q=0.9, de-AT" gives AT, GB.
std::vector<std::string> regionsFromAcceptLanguage(std::string_view header);

// The comma-separated "format" parameter, lower-cased, blanks dropped.
std::vector<std::string> formatList(std::string_view text);

}  // namespace velmora::directory
