/*
 * Turns a radio-browser dump into station records and feeds them to the store. The store drives
 * the work: it calls back for each record, and the callback reads entries from a JsonArrayReader
 * until toStation() accepts one. Unusable entries are counted and passed over, while broken JSON
 * throws through the store's write and ends the import. One StationRecord is reused throughout, so
 * each is valid only until the next call.
 */
#include "Import.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sstream>

#include "JsonArrayReader.h"
#include "Store.h"

namespace velmora::directory {

namespace {

// A missing key, a value that is not a string and a blank string all give nullopt, so callers need
// only one test.
std::optional<std::string> text(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  const QString s = v.toString().trimmed();
  if (s.isEmpty()) return std::nullopt;
  return s.toStdString();
}

// A count from the dump, as a number or a string. Huge or odd values are
// clamped (a double past int64's range does not convert), and low enough
// that two of them still add up.
int64_t count(const QJsonObject& o, const char* key) {
  // Two counts at this limit add up to 2^53, far inside int64_t and still exact as a double.
  constexpr int64_t kMost = int64_t(1) << 52;
  const QJsonValue v = o.value(QLatin1String(key));
  double d = 0;
  // Any other type leaves 0, and so does a string that is not a whole number, such as "1.5".
  if (v.isDouble())
    d = v.toDouble();
  else if (v.isString())
    d = double(v.toString().toLongLong());
  if (!(d > 0)) return 0;  // NaN too
  return d >= double(kMost) ? kMost : int64_t(d);
}

// At most `bytes` of UTF-8, never ending inside a character.
std::string cutUtf8(const std::string& s, size_t bytes) {
  // This return also guarantees that s[bytes], the first byte cut off, exists for the loop below.
  // Cutting a two-byte character at 1 finds a continuation byte there and steps back to 0.
  if (s.size() <= bytes) return s;
  while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80) --bytes;
  return s.substr(0, bytes);
}

bool playableScheme(const std::string& url) {
  // The match is case-sensitive, and a bare scheme with nothing after it is refused.
  for (const char* scheme : {"http://", "https://", "mms://", "mmsh://", "mmst://"})
    if (url.rfind(scheme, 0) == 0) return url.size() > std::strlen(scheme);
  return false;
}

// Why an entry cannot be imported, or empty when it can.
std::string toStation(const QJsonValue& value, StationRecord& st) {
  if (!value.isObject()) return "not an object";
  const QJsonObject o = value.toObject();
  const auto uuid = text(o, "stationuuid");
  if (!uuid || uuid->size() > 64) return "no usable stationuuid";
  const auto name = text(o, "name");
  if (!name) return "no name";
  // The resolved address is preferred; the plain one steps in when it is missing or has a scheme
  // that cannot be played.
  auto link = text(o, "url_resolved");
  if (!link || !playableScheme(*link)) link = text(o, "url");
  if (!link || !playableScheme(*link)) return "no http(s) or mms stream address";

  st = StationRecord{};
  st.id = *uuid;
  st.source = "radio-browser";
  st.name = cutUtf8(*name, 400);
  // Splits at commas, trims spaces and drops blanks: "rock,, pop" gives the genre "rock" and the
  // tags "rock, pop".
  if (const auto tags = text(o, "tags")) {
    std::string joined, first;
    size_t start = 0;
    while (start <= tags->size()) {
      size_t end = tags->find(',', start);
      if (end == std::string::npos) end = tags->size();
      std::string tag = tags->substr(start, end - start);
      // For a tag of spaces alone npos erases everything here, and on the next line npos + 1 wraps
      // to 0, a valid position.
      tag.erase(0, tag.find_first_not_of(' '));
      tag.erase(tag.find_last_not_of(' ') + 1);
      if (!tag.empty()) {
        if (first.empty()) first = tag;
        joined += (joined.empty() ? "" : ", ") + tag;
      }
      start = end + 1;
    }
    if (!first.empty()) st.genre = first;
    if (!joined.empty()) st.tags = joined;
  }
  st.website = text(o, "homepage");
  st.thumbnail = text(o, "favicon");
  st.country = text(o, "country");
  st.city = text(o, "state");
  // A code that is not two bytes long is left out; "de" is stored as "DE".
  if (auto code = text(o, "countrycode"); code && code->size() == 2) {
    for (char& c : *code) c = char(std::toupper(static_cast<unsigned char>(c)));
    st.countryCode = code;
  }
  st.popularity = count(o, "votes") + count(o, "clickcount");

  const std::string codec = text(o, "codec").value_or("");
  const int64_t bitrate = count(o, "bitrate");
  // Joins whatever is known, adding a separator only after earlier text: "MP3 128 kbps · english ·
  // rock, pop", or just "english" when the rest is missing.
  std::string about = codec;
  if (bitrate > 0) about += (about.empty() ? "" : " ") + std::to_string(bitrate) + " kbps";
  if (const auto language = text(o, "language")) about += (about.empty() ? "" : " · ") + *language;
  if (st.tags) about += (about.empty() ? "" : " · ") + *st.tags;
  if (!about.empty()) st.shortDescription = about;

  const QJsonValue check = o.value(QLatin1String("lastcheckok"));
  // Only an explicit 0 or false marks the stream failing; an entry without the field counts as ok.
  const bool failing = (check.isDouble() && check.toInt() == 0) || check == QJsonValue(false);
  st.streams.push_back({formatForCodec(codec), *link, failing ? "failing" : "ok"});
  return {};
}

}  // namespace

// Case is ignored, so "AAC+" gives "aac". An unlisted codec passes through in lower case, and an
// empty one becomes "unknown".
std::string formatForCodec(const std::string& codec) {
  std::string c;
  for (const char ch : codec) c += char(std::tolower(static_cast<unsigned char>(ch)));
  if (c == "mp3") return "mp3";
  if (c == "aac" || c == "aac+" || c == "aacp" || c == "he-aac") return "aac";
  if (c == "ogg" || c == "vorbis" || c == "opus") return "ogg";
  if (c == "wma") return "wma";
  return c.empty() ? "unknown" : c;
}

ImportReport importRadioBrowser(Store& store, std::istream& json) {
  ImportReport report;
  JsonArrayReader entries(json);
  StationRecord station;
  int index = 0;
  // Nothing is kept unless the whole array reads: a throw rolls it back.
  const auto next = [&]() -> const StationRecord* {
    try {
      while (const std::optional<std::string> entry = entries.next()) {
        // Skipped entries use up a number too, so the index in a message is the entry's position
        // in the dump, counted from 0.
        const int i = index++;
        // Wrapped in brackets: Qt parses only arrays and objects on their own.
        QJsonParseError error{};
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromStdString("[" + *entry + "]"), &error);
        // Text that does not parse ends the whole import, whereas a well-formed entry that makes
        // no station is only skipped below.
        if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
          throw ImportError("not JSON: entry " + std::to_string(i) + ": " +
                            error.errorString().toStdString());
        const std::string why = toStation(doc.array().at(0), station);
        if (why.empty()) return &station;
        ++report.skipped;
        // Only the messages stop at 20; skipped goes on counting.
        if (report.problems.size() < 20)
          report.problems.push_back("entry " + std::to_string(i) + ": " + why);
      }
    } catch (const JsonArrayReader::Error& e) {
      // Callers of the import then have a single error type to catch for a bad dump.
      throw ImportError(e.what());
    }
    return nullptr;
  };
  const Store::WriteCounts written = store.writeStations(next);
  report.inserted = written.inserted;
  report.updated = written.updated;
  return report;
}

ImportReport importRadioBrowser(Store& store, const std::string& jsonText) {
  std::istringstream in(jsonText);
  return importRadioBrowser(store, in);
}

}  // namespace velmora::directory
