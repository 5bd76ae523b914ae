/*
 * Cuts a JSON array into the texts of its elements without parsing them. Each next() call reads
 * bytes through get(), which counts them for error messages, and stops at the comma or bracket
 * that ends the element. The state kept between calls is the stream position and two flags, for
 * the opening and the closing bracket.
 */
#include "JsonArrayReader.h"

namespace velmora::directory {

int JsonArrayReader::get() {
  const int c = in_.get();
  if (c == std::char_traits<char>::eof()) return -1;
  ++offset_;
  return c;
}

int JsonArrayReader::peekNonSpace() {
  for (;;) {
    // Peeking leaves the first byte that is not a space unread, so next() can still make it part
    // of an element.
    const int c = in_.peek();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      get();
      continue;
    }
    return c == std::char_traits<char>::eof() ? -1 : c;
  }
}

std::optional<std::string> JsonArrayReader::next() {
  const auto fail = [this](const std::string& what) {
    return Error(what + " at byte " + std::to_string(offset_));
  };
  if (finished_) return std::nullopt;
  if (!started_) {
    if (peekNonSpace() != '[') throw fail("expected a JSON array of stations");
    get();
    started_ = true;
    if (peekNonSpace() == ']') {
      get();
      finished_ = true;
      if (peekNonSpace() != -1) throw fail("text after the array");
      return std::nullopt;
    }
  }
  // One value: nested brackets counted outside strings, up to the comma or
  // bracket that ends it at the top level.
  std::string element;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  if (peekNonSpace() == -1) throw fail("the array ends early");
  for (;;) {
    const int c = get();
    if (c < 0) throw fail("the array ends early");
    if (inString) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) {
        if (c != ']') throw fail("unbalanced \"}\"");
        finished_ = true;
        // The tail is checked before the last element is handed out, so that element is never
        // returned from an input with trailing text.
        if (peekNonSpace() != -1) throw fail("text after the array");
        break;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
    element += char(c);
    if (element.size() > kMaxElement)
      throw fail("an entry longer than " + std::to_string(kMaxElement) + " bytes");
  }
  while (!element.empty() && (element.back() == ' ' || element.back() == '\n' ||
                              element.back() == '\r' || element.back() == '\t'))
    element.pop_back();
  // Catches "[1,,2]" and also "[1, ]", where the bracket comes before any text.
  if (element.empty()) throw fail("an empty entry");
  return element;
}

}  // namespace velmora::directory
