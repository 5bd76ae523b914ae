// The demo catalogue. Its streams are what scripts/demo_streams.py serves:
// Icecast mounts under the stream base, and playlists, an HLS stream and a
// web page under the page base. Keep the two lists in step.
#include "Import.h"
#include "Store.h"

namespace velmora::directory {

namespace {

// One row of the built-in catalogue. The pointers refer to string literals and must not be null,
// since seedDemo() turns them into strings; an empty frequency means the station has none.
struct DemoStation {
  const char* id;
  const char* name;
  const char* genre;
  const char* description;
  const char* fullDescription;
  const char* city;
  const char* country;
  const char* frequency;
  // The rows run from 980 down to 540 in steps of 40, so no two demo stations tie.
  int popularity;
  // format, path; a path starting with '/' is under the page base, otherwise
  // it is a mount under the stream base.
  std::vector<std::pair<const char*, const char*>> streams;
};

// The table is built on the first call and then lives until the program ends. seedDemo() can
// therefore call this for each record, and keep references into the table, without building it
// again.
const std::vector<DemoStation>& demoStations() {
  static const std::vector<DemoStation> stations = {
      {"demo-sunrise",
       "Sunrise FM",
       "Pop",
       "Warm major chords all day",
       "A bright A-major chord that swells and settles, for slow mornings.",
       "Lisbon",
       "Portugal",
       "101.2",
       980,
       {{"mp3", "sunrise.mp3"}}},
      {"demo-lakeside",
       "Lakeside Ambient",
       "Ambient",
       "Waves on a quiet shore",
       "Soft brown noise shaped like water lapping at the shore.",
       "Bled",
       "Slovenia",
       "",
       940,
       {{"ogg", "lakeside.ogg"}}},
      {"demo-belltower",
       "Bell Tower Radio",
       "Classical",
       "Bells from the old town",
       "A pair of tower bells ringing a slow, even peal.",
       "Bruges",
       "Belgium",
       "94.7",
       900,
       {{"aac", "belltower.aac"}}},
      {"demo-nightowl",
       "Night Owl",
       "Chillout",
       "Late-night minor chords",
       "A soft G-minor chord with a gentle pulse, for the small hours.",
       "Reykjavik",
       "Iceland",
       "",
       860,
       {{"ogg", "nightowl.opus"}}},
      {"demo-harbour",
       "Harbour Radio",
       "Folk",
       "Arpeggios by the sea",
       "A C-major arpeggio, plucked and fading, served through a PLS playlist.",
       "Bergen",
       "Norway",
       "88.3",
       820,
       {{"mp3", "/playlists/harbour.pls"}}},
      {"demo-meadow",
       "Meadow FM",
       "Ambient",
       "An open fifth and a breeze",
       "A D drone with its fifth, breathing slowly; served through an M3U playlist.",
       "Galway",
       "Ireland",
       "99.9",
       780,
       {{"mp3", "/playlists/meadow.m3u"}}},
      {"demo-aurora",
       "Aurora Classics",
       "Classical",
       "Pentatonic bells under the lights",
       "Bell tones on a pentatonic scale; served through an ASX playlist.",
       "Tromsø",
       "Norway",
       "",
       740,
       {{"wma", "/playlists/aurora.asx"}}},
      {"demo-drift",
       "Drift Live",
       "Electronic",
       "A slow vibrato, streamed live",
       "A single tone drifting with a slow vibrato, streamed over HLS.",
       "Berlin",
       "Germany",
       "",
       700,
       {{"aac", "/hls/drift.m3u8"}}},
      {"demo-relay",
       "Relay Radio",
       "News",
       "Always reachable",
       "Its playlist lists a transmitter that is off the air first; the player moves on to the "
       "second.",
       "Zurich",
       "Switzerland",
       "103.5",
       660,
       {{"mp3", "/playlists/relay.pls"}}},
      {"demo-garden",
       "Garden Web Radio",
       "Acoustic",
       "Only on the web",
       "This station plays in its own web page.",
       "Kyoto",
       "Japan",
       "",
       620,
       {{"web", "/web/garden.html"}}},
      {"demo-sunrise-hq",
       "Sunrise FM Plus",
       "Pop",
       "Sunrise FM in AAC and MP3",
       "The Sunrise FM programme, offered in two formats.",
       "Lisbon",
       "Portugal",
       "",
       580,
       {{"aac", "belltower.aac"}, {"mp3", "sunrise.mp3"}}},
      {"demo-evening",
       "Evening Chimes",
       "Easy Listening",
       "Chimes and a soft swell",
       "Two chiming notes, a major third apart.",
       "Kraków",
       "Poland",
       "92.1",
       540,
       {{"ogg", "garden.ogg"}}},
  };
  return stations;
}

// Drops every slash at the end, so that joining with "/" later gives exactly one: "base//" becomes
// "base", and a string of slashes alone becomes empty.
std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Hands the table to the store through a callback that yields one record per call. The result is
// the number of stations offered, not how many the store inserted or updated.
int seedDemo(Store& store, const std::string& streamBase, const std::string& pageBase) {
  const std::string streams = trimSlash(streamBase);
  const std::string pages = trimSlash(pageBase);
  // The position and the record live outside the callback because they must last from one call to
  // the next.
  size_t next = 0;
  StationRecord st;
  store.writeStations([&]() -> const StationRecord* {
    // The null pointer ends the list. The position stays at the end, so a further call would
    // answer null again.
    if (next == demoStations().size()) return nullptr;
    const DemoStation& d = demoStations()[next++];
    // The record is reused, so it is cleared first. Without this, Lakeside Ambient would keep the
    // 101.2 of Sunrise FM before it, and the streams of earlier stations would pile up.
    st = StationRecord{};
    st.id = d.id;
    st.source = "demo";
    st.name = d.name;
    st.genre = d.genre;
    // The genre comes first, as in "Pop, demo", matching imported stations, whose genre is their
    // first tag.
    st.tags = std::string(d.genre) + ", demo";
    st.description = d.description;
    st.fullDescription = d.fullDescription;
    st.shortDescription = d.description;
    st.city = d.city;
    st.country = d.country;
    // Tests the first character: an empty string leaves the frequency as the reset above left it.
    if (*d.frequency) st.frequency = d.frequency;
    st.website = pages + "/web/about.html";
    // The cover is found by station id, so demo-sunrise needs /covers/demo-sunrise.svg under the
    // page base.
    st.thumbnail = pages + "/covers/" + d.id + ".svg";
    st.popularity = d.popularity;
    for (const auto& [format, path] : d.streams) {
      // The path must not be empty, because front() below has no meaning on an empty string.
      const std::string p = path;
      std::string link;
      // A path with a leading slash already brings its separator, as "/playlists/harbour.pls"
      // does; a mount such as "sunrise.mp3" needs one added.
      if (p.front() == '/')
        link = pages + p;
      else
        link = streams + "/" + p;
      // Streams keep the order of the table, so Sunrise FM Plus lists AAC before MP3.
      st.streams.push_back({format, link, "ok"});
    }
    // This points at the one shared record, which the next call overwrites; the store must be done
    // with it before asking again.
    return &st;
  });
  // Reached only when writeStations() returns; an exception from it passes straight to the caller.
  return int(demoStations().size());
}

}  // namespace velmora::directory
