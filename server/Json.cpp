/*
 * Builds JSON by appending to one string, with the flag needComma_ deciding where commas go.
 * Values, keys and opening brackets pass through separate(), which writes a comma if one is due.
 * Opening a container or writing a key clears the flag, and closing a container sets it. Callers
 * must pair the begin and end calls and follow each key with a value, as the writer does not check
 * the order.
 */
#include "Json.h"

#include <cstdio>

namespace velmora::directory {

void JsonWriter::separate() {
  if (needComma_) out_ += ',';
  needComma_ = true;
}

JsonWriter& JsonWriter::beginObject() {
  separate();
  out_ += '{';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  // No separate() here, as a comma must not precede a closing bracket. The closed object is itself
  // a finished value, so whatever follows it needs one.
  out_ += '}';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  separate();
  out_ += '[';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  // Writing the name as a value brings the comma and the escaping, but also sets the flag, which
  // must be cleared again after the colon.
  value(name);
  out_ += ':';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  out_ += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        // Without the cast, bytes of UTF-8 characters could be negative where char is signed and
        // would be escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out_ += escaped;
        } else {
          out_ += c;  // text in the database is valid UTF-8 (checked on the way in)
        }
    }
  }
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
  separate();
  out_ += std::to_string(number);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::value(const std::optional<std::string>& text) {
  return text ? value(std::string_view(*text)) : null();
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_ += json;
  return *this;
}

std::string okEnvelope(std::string_view responseJson) {
  JsonWriter w;
  // The response is inserted unescaped and must be complete JSON: "[1]" gives
  // {"description":"ok","response":[1]}.
  w.beginObject().key("description").value("ok").key("response").raw(responseJson).endObject();
  return w.take();
}

std::string errorEnvelope(std::string_view code, std::string_view message) {
  JsonWriter w;
  w.beginObject().key("description").value("error").key("error").beginObject();
  w.key("code").value(code).key("message").value(message).endObject().endObject();
  return w.take();
}

}  // namespace velmora::directory
