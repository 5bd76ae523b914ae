/*
 * Checks how station list files are read into StationListEntry values and written back out. The
 * reading tests give bytes to readStationList, many through ReadCase rows and expectRead, and
 * compare three results: the entries kept, the entries skipped with their reasons, and the error
 * when the whole file is refused. The writing tests send entries through writeStationList and
 * mostly read the result back, so reader and writer are held to each other; one test compares the
 * written text exactly. The bounds come from StationListLimits, while the skip reasons are spelled
 * out here and have to match word for word.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <ostream>

#include "QtPrinters.h"
#include "resolve/StationListFile.h"

using namespace velmora;

namespace velmora {
// GoogleTest finds this through the argument's namespace, so it has to stand in velmora; without
// it a failed comparison of entries would print raw bytes.
void PrintTo(const StationListEntry& e, std::ostream* os) {
  *os << '{' << e.name.toStdString() << " | " << e.address.toStdString() << " | "
      << e.stationId.toStdString() << " | " << e.genre.toStdString() << '}';
}
}  // namespace velmora

namespace {

// The reasons as the listener reads them (no translation is loaded here).
const QString kLocal = QStringLiteral("a file on this computer, not a station on the internet");
const QString kNotWeb = QStringLiteral("not a web address");
const QString kBroken = QStringLiteral("a broken web address");
// The numbers here and in kTooMany are plain text, so a change to either limit has to be repeated
// in these strings.
const QString kTooLong = QStringLiteral("the address is longer than 2000 characters");
const QString kDuplicate = QStringLiteral("already in the list");
const QString kNoAddress = QStringLiteral("no address");
const QString kTooMany = QStringLiteral("more than 10000 stations in one file");

QString u(const char* s) { return QString::fromUtf8(s); }

// Keeps embedded NUL bytes, which a const char* would end at.
template <qsizetype N>
QByteArray bytes(const char (&s)[N]) {
  // N counts the NUL that ends the literal, so one is taken off; NULs inside the text stay.
  return QByteArray(s, N - 1);
}

QByteArray utf16le(const QString& text) {
  QByteArray out("\xFF\xFE", 2);
  for (const QChar c : text) {
    // Low byte first, as the mark FF FE announces: é, U+00E9, becomes E9 00. A character beyond
    // U+FFFF passes as its two surrogates, each written the same way.
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
  return out;
}

// Takes UTF-8 literals and fills the struct by position, so the order name, address, station id,
// genre matters; an id or genre left out is expected empty.
StationListEntry entry(const char* name, const char* address, const char* id = "",
                       const char* genre = "") {
  return {u(name), u(address), u(id), u(genre)};
}

using Skips = QList<std::pair<QString, QString>>;

// Turns the skips into plain pairs, which a row can write as literals and compare with ==, in the
// order the reader reports them.
Skips skipsOf(const StationListRead& r) {
  Skips out;
  for (const StationListSkip& s : r.skipped) out.append({s.text, s.reason});
  return out;
}

struct ReadCase {
  const char* label;
  QByteArray file;
  // In the order the reader must return them, which for PLS is by number and not by place in the
  // file.
  QList<StationListEntry> entries;
  Skips skips;
};

// Reads one file and holds it to its row. The checks are EXPECTs, so one mismatch still lets the
// others report, and unlistedSkips must be 0 so that skips proves to be the whole list.
void expectRead(const ReadCase& c) {
  const StationListRead r = readStationList(c.file);
  EXPECT_TRUE(r.ok()) << c.label << ": " << r.error.toStdString();
  EXPECT_EQ(r.entries, c.entries) << c.label;
  EXPECT_EQ(skipsOf(r), c.skips) << c.label;
  EXPECT_EQ(r.unlistedSkips, 0) << c.label;
}

}  // namespace

// In the extended M3U the name starts after the first comma outside quotes, so the comma inside
// tvg-name does not cut it and Jazz, Blues & More keeps its own. An #EXTINF names only the next
// address: Dangling is overtaken by another #EXTINF and At the end by the end of the file, so both
// are skipped with no address. An #EXTGRP line in between does not break the link.
TEST(StationListRead, ListsOtherPlayersWrite) {
  // PLS entries come out by number: file3 stands first in its file but follows File1. A number
  // used twice gives two entries, the title going to the first, and an empty value adds none.
  // NumberOfEntries sets no limit, as a count of 1 still yields three entries.
  const ReadCase cases[] = {
      {"extended M3U: attributes, comments, CR LF, #EXTINF only for the next address",
       bytes("#EXTM3U\r\n"
             "# my stations\r\n"
             "#EXTINF:-1 tvg-name=\"Jazz, Blues\" tvg-logo=\"http://logo.example/j.png\","
             "Jazz, Blues & More\r\n"
             "http://jazz.example.com/live\r\n"
             "\r\n"
             "#EXTINF:123,Second\r\n"
             "#EXTGRP:News\r\n"
             "https://news.example.org/s.aac\r\n"
             "http://nameless.example/s\r\n"
             "#EXTINF:-1,Dangling\r\n"
             "#extinf:-1,  Used  \r\n"
             "   rtsp://rtsp.example/s   \r\n"
             "#EXTINF:-1,At the end\r\n"),
       {entry("Jazz, Blues & More", "http://jazz.example.com/live"),
        entry("Second", "https://news.example.org/s.aac"), entry("", "http://nameless.example/s"),
        entry("Used", "rtsp://rtsp.example/s")},
       {{u("Dangling"), kNoAddress}, {u("At the end"), kNoAddress}}},
      {"plain M3U, lone CR: relative entries and local paths among web addresses",
       bytes("http://one.example/a\rmusic/song.mp3\r../x.m3u\r/home/me/radio.mp3\r"
             "C:\\Music\\a.mp3\r\\\\server\\share\\b.mp3\rfile:///tmp/a.mp3\r"
             "MMS://wm.example/live\rjavascript:alert(1)\rdata:text/html,<b>x</b>\r"
             "ftp://files.example/a.mp3\rmmst://t.example/s\r"),
       {entry("", "http://one.example/a"), entry("", "MMS://wm.example/live"),
        entry("", "mmst://t.example/s")},
       {{u("music/song.mp3"), kLocal},
        {u("../x.m3u"), kLocal},
        {u("/home/me/radio.mp3"), kLocal},
        {u("C:\\Music\\a.mp3"), kLocal},
        {u("\\\\server\\share\\b.mp3"), kLocal},
        {u("file:///tmp/a.mp3"), kLocal},
        {u("javascript:alert(1)"), kNotWeb},
        {u("data:text/html,<b>x</b>"), kNotWeb},
        {u("ftp://files.example/a.mp3"), kNotWeb}}},
      {"Latin-1 M3U, with the CP1252 quotes and euro Windows players wrote",
       bytes("#EXTM3U\n#EXTINF:-1,Radio Caf\xe9\nhttp://cafe.example/\n"
             "#EXTINF:-1,\x93Quoted\x94 \x80 99\nhttp://euro.example/\n"),
       {entry("Radio Caf\xc3\xa9", "http://cafe.example/"),
        entry("\xe2\x80\x9cQuoted\xe2\x80\x9d \xe2\x82\xac 99", "http://euro.example/")},
       {}},
      {"UTF-8 with a BOM",
       bytes("\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac\n"
             "http://a.example/\n"),
       {entry("Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac", "http://a.example/")},
       {}},
      {"UTF-16 with its BOM",
       utf16le(u("#EXTM3U\r\n#EXTINF:-1,Caf\xc3\xa9\r\nhttp://a.example/\r\n")),
       {entry("Caf\xc3\xa9", "http://a.example/")},
       {}},
      {"PLS: out of order, gaps, lower-case keys, comments, no NumberOfEntries",
       bytes("; saved by another player\n"
             "[Playlist]\n"
             "file3=http://third.example/s\n"
             "Title3=Third\n"
             "# a comment\n"
             "File1 = http://first.example/s\n"
             "title1=First; with = signs\n"
             "Length1=-1\n"
             "File2=C:\\Music\\local.mp3\n"
             "Title2=Local\n"
             "Title5=Orphan title\n"
             "FILE10=http://tenth.example/s\n"
             "VelmoraId10=st-10\n"
             "velmoragenre10=Talk\n"
             "Version=2\n"),
       {entry("First; with = signs", "http://first.example/s"),
        entry("Third", "http://third.example/s"),
        entry("", "http://tenth.example/s", "st-10", "Talk")},
       {{u("C:\\Music\\local.mp3"), kLocal}, {u("Orphan title"), kNoAddress}}},
      {"PLS: NumberOfEntries too small, a number used twice, no header",
       bytes("NumberOfEntries=1\r\nFile1=http://a.example/\r\nTitle1=A\r\n"
             "File1=http://again.example/\r\nFile2=http://b.example/\r\nFile2=\r\n"),
       {entry("A", "http://a.example/"), entry("", "http://again.example/"),
        entry("", "http://b.example/")},
       {}},
      {"XSPF: namespace, several locations, entities, extensions",
       bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
             "  <title>My radio</title>\n"
             "  <trackList>\n"
             "    <track>\n"
             "      <location>file:///home/me/a.mp3</location>\n"
             "      <location> http://jazz.example.com:8000/live </location>\n"
             "      <location>http://backup.example.com/live</location>\n"
             "      <title>Jazz &amp; Blues &#233;t&#xE9; &lt;live&gt;</title>\n"
             "      <identifier>http://elsewhere.example/id/7</identifier>\n"
             "      <identifier>velmora-station:jz-01</identifier>\n"
             "      <meta rel=\"velmora:genre\">Jazz</meta>\n"
             "      <extension application=\"http://other.example/app\">\n"
             "        <track><location>http://hidden.example/x</location></track>\n"
             "      </extension>\n"
             "    </track>\n"
             "    <track><location>music/song.ogg</location><title>Song</title></track>\n"
             "    <track><title>Nothing to play</title></track>\n"
             "    <track><location><![CDATA[https://news.example.org/s?a=1&b=2]]></location>"
             "</track>\n"
             "  </trackList>\n"
             "</playlist>\n"),
       {entry("Jazz & Blues \xc3\xa9t\xc3\xa9 <live>", "http://jazz.example.com:8000/live", "jz-01",
              "Jazz"),
        entry("", "https://news.example.org/s?a=1&b=2")},
       {{u("music/song.ogg"), kLocal}, {u("Nothing to play"), kNoAddress}}},
      {"XSPF without a namespace",
       bytes("<playlist><trackList><track><location>http://plain.example/</location>"
             "<title>Plain</title></track></trackList></playlist>"),
       {entry("Plain", "http://plain.example/")},
       {}},
      {"XSPF: prefixed namespace; a title from another namespace is not the title",
       bytes("<x:playlist xmlns:x=\"http://xspf.org/ns/0/\" xmlns:o=\"urn:other\"><x:trackList>"
             "<x:track><o:title>Wrong</o:title><x:location>http://p.example/</x:location>"
             "<x:title>Right</x:title></x:track></x:trackList></x:playlist>"),
       {entry("Right", "http://p.example/")},
       {}},
      {"XSPF: its declared encoding",
       bytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
             "<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList><track>"
             "<location>http://cafe.example/</location><title>Caf\xe9</title>"
             "</track></trackList></playlist>"),
       {entry("Caf\xc3\xa9", "http://cafe.example/")},
       {}},
      {"duplicates: the same address in another case, the same station id",
       bytes("http://dup.example/a\nHTTP://DUP.example/a\n"
             "#EXTVELMORA-ID:x1\nhttp://b.example/\n#EXTVELMORA-ID:x1\nhttp://c.example/\n"),
       {entry("", "http://dup.example/a"), entry("", "http://b.example/", "x1")},
       {{u("HTTP://DUP.example/a"), kDuplicate}, {u("http://c.example/"), kDuplicate}}},
      {"station ids: trimmed, and dropped when not Velmora's kind",
       bytes("#EXTVELMORA-ID:  ok_1.2-3 \nhttp://a.example/\n"
             "#EXTVELMORA-ID:bad id!\nhttp://b.example/\n"
             "#EXTVELMORA-ID:x1234567890123456789012345678901234567890123456789012345678901234"
             "\nhttp://c.example/\n#EXTVELMORA-ID:<script>\nhttp://d.example/\n"),
       {entry("", "http://a.example/", "ok_1.2-3"), entry("", "http://b.example/"),
        entry("", "http://c.example/"), entry("", "http://d.example/")},
       {}},
      {"web addresses that do not parse",
       bytes("http://\nhttp://has space.example/\nhttp://a.example:99999/\nhttps:///nohost\n"
             "http://c1.example/a\xc2\x8f\nhttp://nbsp.example/a\xc2\xa0"
             "b\nhttp://ok.example/\n"),
       {entry("", "http://ok.example/")},
       {{u("http://"), kBroken},
        {u("http://has space.example/"), kBroken},
        {u("http://a.example:99999/"), kBroken},
        {u("https:///nohost"), kBroken},
        // A C1 control and a no-break space, which QUrl lets pass (the
        // fuzzer's finds); the skip shows the address as plain text.
        {u("http://c1.example/a"), kBroken},
        {u("http://nbsp.example/a b"), kBroken}}},
  };
  // From an XSPF track the first web address is taken: the file: location before it is passed over
  // and the backup after it is not used. A track nested in an extension is not read. A bad station
  // id, one with a space, markup or too many characters, is dropped while its station is kept; a
  // repeated id skips the later station even when its address is new.
  for (const ReadCase& c : cases) expectRead(c);
}

TEST(StationListRead, NamesStayPlainText) {
  const QString longName(500, QLatin1Char('n'));
  // A pair cut in half is no character: the name ends before it.
  const QString pairAtTheCap = QString(199, QLatin1Char('a')) + u("\xf0\x9f\x98\x80");
  // Runs of white space become one space, and other control characters vanish without leaving one.
  // In the M3U row the escape byte goes while its [31m stays as text, and tab and evil join
  // because the U+202E between them is removed. M3U keeps an ampersand entity as typed, while in
  // XSPF the XML layer decodes entities first.
  const ReadCase cases[] = {
      {"M3U: markup stays literal; controls, bidi and NUL go",
       bytes("#EXTINF:-1,<b>x</b> &amp; \x01\x1b[31mred\x00 \t tab\xe2\x80\xae"
             "evil\n"
             "http://a.example/\n"),
       {entry("<b>x</b> &amp; [31mred tabevil", "http://a.example/")},
       {}},
      {"PLS: the same",
       bytes("[playlist]\nFile1=http://a.example/\nTitle1=<i>y</i>\x7f\x0b z\n"),
       {entry("<i>y</i> z", "http://a.example/")},
       {}},
      {"XSPF: entities decode to text, which stays text; line breaks become spaces",
       bytes("<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList><track>"
             "<location>http://a.example/</location>"
             "<title>&lt;img src=x onerror=alert(1)&gt;\n  second\tline&#x202E;!</title>"
             "</track></trackList></playlist>"),
       {entry("<img src=x onerror=alert(1)> second line!", "http://a.example/")},
       {}},
      {"names are capped",
       (u("#EXTINF:-1,") + longName + u("\nhttp://a.example/\n#EXTINF:-1,") + pairAtTheCap +
        u("\nhttp://b.example/\n"))
           .toUtf8(),
       {{QString(200, QLatin1Char('n')), u("http://a.example/"), {}, {}},
        {QString(199, QLatin1Char('a')), u("http://b.example/"), {}, {}}},
       {}},
  };
  for (const ReadCase& c : cases) expectRead(c);
}

TEST(StationListRead, LongAddressesAreSkippedShortened) {
  // The part before the x's is 20 characters, so the address has 2020, just over the limit of 2000
  // that kTooLong names.
  const QString address = u("http://long.example/") + QString(2000, QLatin1Char('x'));
  const StationListRead r = readStationList((address + u("\nhttp://ok.example/\n")).toUtf8());
  ASSERT_TRUE(r.ok()) << r.error.toStdString();
  EXPECT_EQ(r.entries, QList<StationListEntry>{entry("", "http://ok.example/")});
  ASSERT_EQ(r.skipped.size(), 1);
  EXPECT_EQ(r.skipped[0].reason, kTooLong);
  // The length includes the closing ellipsis, U+2026, so the address itself fills one character
  // less than the limit.
  EXPECT_EQ(r.skipped[0].text.size(), StationListLimits::kMaxSkipTextLength);
  EXPECT_TRUE(r.skipped[0].text.startsWith(u("http://long.example/xxx")));
  EXPECT_TRUE(r.skipped[0].text.endsWith(QChar(0x2026)));
}

TEST(StationListRead, RefusesWhatIsNoStationList) {
  QByteArray junk(4096, '\0');
  // A fixed seed gives the same junk on each run, so a failure can be repeated.
  quint32 seed = 12345;
  for (char& b : junk) {
    seed = seed * 1103515245u + 12345u;
    // The top byte is taken, since the low bits of such a generator repeat after a short cycle;
    // the quint32 product wraps by definition, without undefined behaviour.
    b = char(seed >> 24);
  }
  junk[0] = '\x01';  // so the junk is not taken for XML

  QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE playlist [\n <!ENTITY l0 \"lol\">\n";
  // Each level names the one below ten times, so l1 is ten times lol and l9 would be a thousand
  // million times lol, 3 GB from a file of under 1 KB.
  for (int i = 1; i <= 9; ++i) {
    laughs += " <!ENTITY l" + QByteArray::number(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + QByteArray::number(i - 1) + ';';
    laughs += "\">\n";
  }
  laughs +=
      "]>\n<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList><track>"
      "<location>http://a.example/</location><title>&l9;</title></track></trackList></playlist>";

  const struct {
    const char* label;
    QByteArray file;
    const char* error;  // found in the message
    // Refused files can still list skips: where each entry was turned down, the listener is told
    // which and why.
    qsizetype skips;
  } cases[] = {
      {"empty", QByteArray(), "empty", 0},
      {"only white space", bytes(" \r\n\t\n"), "empty", 0},
      {"over 4 MB", QByteArray(5 * 1024 * 1024, 'a'), "larger than 4 MB", 0},
      {"binary junk", junk, "binary", 0},
      {"billion laughs", laughs, "entities", 0},
      {"an external entity",
       bytes("<!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
             "<playlist><trackList><track><location>http://a.example/</location>"
             "<title>&x;</title></track></trackList></playlist>"),
       "entities", 0},
      {"an HTML page",
       bytes("<!DOCTYPE html>\n<html><head><title>Radio</title></head>"
             "<body><a href=\"http://a.example/\">listen</a></body></html>"),
       "web page", 0},
      {"an XHTML page",
       bytes("<?xml version=\"1.0\"?>\n<!-- page -->\n"
             "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body/></html>"),
       "web page", 0},
      {"XML of another kind",
       bytes("<asx version=\"3.0\"><entry><ref href=\"http://a.example/\"/></entry></asx>"),
       "not an XSPF playlist", 0},
      {"XSPF cut short",
       bytes("<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList><track>"
             "<location>http://a.example/</location></track>"),
       "broken at line 1", 0},
      {"XSPF with an HTML entity",
       bytes("<playlist><trackList><track><location>http://a.example/</location>"
             "<title>A&nbsp;B</title></track></trackList></playlist>"),
       "broken", 0},
      {"an HLS stream",
       bytes("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg1.ts\n#EXTINF:10,\nseg2.ts\n"),
       "single stream", 0},
      {"comments only", bytes("#EXTM3U\n# nothing here\n"), "lists no stations", 0},
      {"a PLS without entries", bytes("[playlist]\nNumberOfEntries=0\nVersion=2\n"),
       "lists no stations", 0},
      {"files on this computer only", bytes("/home/me/a.mp3\r\nmusic/b.mp3\r\n"),
       "None of the file's entries", 2},
      {"hostile addresses only", bytes("javascript:alert(document.cookie)\nfile:///etc/passwd\n"),
       "None of the file's", 2},
  };
  for (const auto& c : cases) {
    QElapsedTimer clock;
    clock.start();
    const StationListRead r = readStationList(c.file);
    // A guard against entities being expanded: the billion laughs row would run far past this if
    // they were.
    EXPECT_LT(clock.elapsed(), 5000) << c.label;
    EXPECT_FALSE(r.ok()) << c.label;
    // The fragment tells which check refused the file, not just that one did: an HTML page has to
    // be named as a web page, and asx XML as not an XSPF playlist, instead of both ending as
    // broken.
    EXPECT_TRUE(r.error.contains(QLatin1String(c.error)))
        << c.label << ": " << r.error.toStdString();
    // Nothing is handed over from a refused file, not even the complete track that stands before
    // the break in the XSPF cut short.
    EXPECT_TRUE(r.entries.isEmpty()) << c.label;
    EXPECT_EQ(r.skipped.size(), c.skips) << c.label;
  }
}

TEST(StationListRead, LongListsImportWhole) {
  constexpr int kCount = 5000;
  QList<StationListEntry> stations;
  // Only odd numbers get an id, so entries with and without one go through each format.
  for (int i = 0; i < kCount; ++i) {
    stations.append({u("Station ") + QString::number(i),
                     u("http://s") + QString::number(i) + u(".example/live"),
                     i % 2 ? u("id") + QString::number(i) : QString(),
                     {}});
  }
  // An M3U as another player writes it, and the three formats as Velmora does.
  QByteArray plain;
  for (const StationListEntry& s : stations)
    plain += "#EXTINF:-1," + s.name.toUtf8() + "\r\n" + s.address.toUtf8() + "\r\n";
  // The plain M3U carries no id lines, so reading it gives the same stations without ids.
  QList<StationListEntry> withoutIds = stations;
  for (StationListEntry& s : withoutIds) s.stationId.clear();
  EXPECT_EQ(readStationList(plain).entries, withoutIds);
  for (const auto format :
       {StationListFormat::M3U8, StationListFormat::PLS, StationListFormat::XSPF}) {
    const StationListRead r = readStationList(writeStationList(stations, format));
    EXPECT_EQ(r.entries, stations) << stationListExtension(format).toStdString();
    EXPECT_TRUE(r.skipped.isEmpty());
  }
}

TEST(StationListRead, BeyondTheBoundsEntriesAreSkippedAndCounted) {
  // Past 10,000 stations the rest is skipped, each one said.
  QByteArray over;
  // 50 more than allowed: s0 to s9999 are kept, and s10000, the first one over, heads the skips.
  for (int i = 0; i < StationListLimits::kMaxEntries + 50; ++i)
    over += "http://s" + QByteArray::number(i) + ".example/\n";
  StationListRead r = readStationList(over);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.entries.size(), StationListLimits::kMaxEntries);
  EXPECT_EQ(r.entries.last().address, u("http://s9999.example/"));
  ASSERT_EQ(r.skipped.size(), 50);
  EXPECT_EQ(r.skipped[0].text, u("http://s10000.example/"));
  EXPECT_EQ(r.skipped[0].reason, kTooMany);

  // A file just under 4 MB of addresses: bounded result, every skip counted.
  QByteArray full;
  int lines = 0;
  // A line takes 18 bytes and its number, at most 24 bytes while the number has six digits or
  // fewer, so stopping 64 short keeps the file under kMaxBytes and it is read rather than refused
  // as too large.
  while (full.size() < StationListLimits::kMaxBytes - 64) {
    full += "http://h" + QByteArray::number(lines++) + ".example/\n";
  }
  QElapsedTimer clock;
  clock.start();
  r = readStationList(full);
  EXPECT_LT(clock.elapsed(), 20000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.entries.size(), StationListLimits::kMaxEntries);
  // Only kMaxListedSkips skips are kept as text; the rest go into unlistedSkips as a number, so
  // the result stays bounded and the two together still cover each address past the 10000th.
  EXPECT_EQ(r.skipped.size(), StationListLimits::kMaxListedSkips);
  EXPECT_EQ(r.skipped.size() + r.unlistedSkips, lines - StationListLimits::kMaxEntries);
}

// The names borrow each format's own signs: a leading #, a Title2= and a [best] for M3U and PLS,
// and for XSPF an ampersand entity that must come back as typed text and not as a bare ampersand.
// One empty name checks that it stays empty. Addresses use schemes besides http.
TEST(StationListWrite, RoundTripsEveryFormat) {
  const QList<StationListEntry> stations = {
      entry("Jazz, Blues & \"More\"", "http://jazz.example.com:8000/live", "jz-01", "Jazz"),
      entry("<b>not bold</b> & 'quotes' &amp;", "https://news.example.org/a.aac?x=1&y=2"),
      entry("Caf\xc3\xa9 Z\xc3\xbcrich \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80",
            "mms://wm.example/live", "st.9_x-Y", "World, Music"),
      entry("", "rtsp://rtsp.example/s"),
      entry("#1 = first; [best]", "rtmp://r.example/app/stream", "", "Pop & Rock"),
      entry("Title2=not a key", "mmsh://m.example/s", "id2"),
  };
  for (const auto format :
       {StationListFormat::M3U8, StationListFormat::PLS, StationListFormat::XSPF}) {
    const QByteArray file = writeStationList(stations, format);
    const StationListRead r = readStationList(file);
    EXPECT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.entries, stations) << file.toStdString();
    EXPECT_TRUE(r.skipped.isEmpty()) << file.toStdString();
  }
}

// Compares whole files, so a change in line order, indentation or escaping shows. The second
// station has no id and no genre, and the lines for them are left out instead of written empty.
// The ampersand is escaped in XSPF alone; M3U and PLS carry it as it is.
TEST(StationListWrite, FilesOtherPlayersRead) {
  const QList<StationListEntry> stations = {
      entry("A & <B>", "http://a.example/?x=1&y=2", "id1", "Talk"),
      entry("C", "http://c.example/")};
  const struct {
    StationListFormat format;
    const char* extension;
    const char* text;
  } cases[] = {
      {StationListFormat::M3U8, "m3u8",
       "#EXTM3U\n#EXTINF:-1,A & <B>\n#EXTGENRE:Talk\n#EXTVELMORA-ID:id1\n"
       "http://a.example/?x=1&y=2\n#EXTINF:-1,C\nhttp://c.example/\n"},
      {StationListFormat::PLS, "pls",
       "[playlist]\nFile1=http://a.example/?x=1&y=2\nTitle1=A & <B>\nLength1=-1\nVelmoraId1=id1\n"
       "VelmoraGenre1=Talk\nFile2=http://c.example/\nTitle2=C\nLength2=-1\n"
       "NumberOfEntries=2\nVersion=2\n"},
      {StationListFormat::XSPF, "xspf",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<playlist xmlns=\"http://xspf.org/ns/0/\" version=\"1\">\n"
       "    <trackList>\n"
       "        <track>\n"
       "            <location>http://a.example/?x=1&amp;y=2</location>\n"
       "            <title>A &amp; &lt;B&gt;</title>\n"
       "            <identifier>velmora-station:id1</identifier>\n"
       "            <meta rel=\"velmora:genre\">Talk</meta>\n"
       "        </track>\n"
       "        <track>\n"
       "            <location>http://c.example/</location>\n"
       "            <title>C</title>\n"
       "        </track>\n"
       "    </trackList>\n"
       "</playlist>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stationListExtension(c.format), u(c.extension));
    EXPECT_EQ(writeStationList(stations, c.format), QByteArray(c.text)) << c.extension;
  }
}

TEST(StationListWrite, EachEntryKeepsToItsOwnLines) {
  // A name cannot add lines, entries or ids of its own to the file.
  const QList<StationListEntry> given = {
      entry("Evil\n#EXTVELMORA-ID:stolen\r\nFile9=http://evil.example/\r</title>",
            "http://ok.example/", "bad id!", "a\nb"),
      entry("No address", ""),
  };
  // Each line break becomes one space, CR LF counting as one, so the three extra lines stay part
  // of the name and a and b share one genre. The id with a space and ! is dropped, and the station
  // without an address does not come back.
  const QList<StationListEntry> expected = {
      entry("Evil #EXTVELMORA-ID:stolen File9=http://evil.example/ </title>", "http://ok.example/",
            "", "a b")};
  for (const auto format :
       {StationListFormat::M3U8, StationListFormat::PLS, StationListFormat::XSPF}) {
    const QByteArray file = writeStationList(given, format);
    const StationListRead r = readStationList(file);
    EXPECT_EQ(r.entries, expected) << file.toStdString();
    // An empty skip list means the station without an address was never written: in the file it
    // would have been read as an entry with no address and skipped.
    EXPECT_TRUE(r.skipped.isEmpty()) << file.toStdString();
  }
}
