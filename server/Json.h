// A small streaming JSON writer: answers are built straight into the body
// string, which keeps a 400-station list cheap to produce.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::directory {

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(int64_t number);
  JsonWriter& value(bool flag);
  JsonWriter& null();
  // A text column that may be NULL in the database: JSON null then.
  JsonWriter& value(const std::optional<std::string>& text);
  // Inserts an already-encoded JSON value.
  JsonWriter& raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

// The answer envelope every successful request gets.
std::string okEnvelope(std::string_view responseJson);
// An error answer: {"description":"error","error":{"code":…,"message":…}}.
std::string errorEnvelope(std::string_view code, std::string_view message);

}  // namespace velmora::directory
