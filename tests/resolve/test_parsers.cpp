/*
 * Runs ASXParser, M3UParser and PLSParser on literal playlist texts and compares the addresses
 * they return, in order. The rows also fix how odd files are treated: what is repaired, what is
 * dropped and when one way of reading hands over to another. Each loop prints the row's name on a
 * mismatch, so a failure points at its text.
 */
#include <gtest/gtest.h>

#include "resolve/PlaylistParsers.h"

using namespace velmora;

namespace {
struct Case {
  const char* name;
  const char* text;
  QStringList expected;
};
QString q(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TEST(ASXParser, EntriesRefsAndFallbacks) {
  const Case cases[] = {
      {"refs inside entries, in order",
       "<asx version=\"3.0\"><entry><ref href=\"http://a/1\"/><ref href=\"mms://a/2\"/></entry>"
       "<entry><ref HREF=\"http://a/3\"/></entry></asx>",
       {q("http://a/1"), q("mms://a/2"), q("http://a/3")}},
      {"ref outside an entry is ignored",
       "<asx><ref href=\"http://outside\"/><entry><ref href=\"http://inside\"/></entry></asx>",
       {q("http://inside")}},
      {"Href (capital H only) is not taken by the XML pass",
       "<asx><entry><ref Href=\"http://x\"/></entry><entry><ref href=\"http://y\"/></entry></asx>",
       {q("http://y")}},
      {"mixed-case Entry tags are repaired",
       "<ASX><Entry><Ref href=\"http://m/1\"/></Entry></ASX>",
       {q("http://m/1")}},
      {"ENTRY closed as Entry breaks the XML pass; the text scan takes over",
       "<asx><ENTRY></Entry><entry><ref href=\"http://t/1\"/></entry></asx>",
       {q("http://t/1")}},
      {"text scan passes over a MoreInfo href",
       "<asx> & <entry><MoreInfo href=\"http://info/page\"/><ref "
       "href=\"http://s/stream\"/></entry></asx>",
       {q("http://s/stream")}},
      {"reference file, header and two lines, CR LF",
       "[Reference]\r\nRef1=http://r/1\r\nRef2=http://r/2\r\n",
       {q("http://r/1"), q("http://r/2")}},
      {"reference line with nothing after = swallows nothing",
       "[Reference]\nRef1=\nRef2=http://r/2\n",
       {q("http://r/2")}},
      {"neither asx nor reference: read as M3U", "#EXTM3U\nhttp://m3u/1\n", {q("http://m3u/1")}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ASXParser::parseItem(q(c.text)), c.expected) << c.name;
}

TEST(M3UParser, SimpleAndExtendedScans) {
  const Case cases[] = {
      {"extended: header, info line, one address, CR LF",
       "#EXTM3U\r\n#EXTINF:-1,Station\r\nhttp://ex/stream\r\n",
       {q("http://ex/stream")}},
      {"simple, CR LF: the second line keeps its LF",
       "http://s/1\r\nhttp://s/2\r\n",
       {q("http://s/1"), q("\nhttp://s/2")}},
      {"simple: short lines dropped unless last without a line end",
       "abc\nhttp://s/1\nxy",
       {q("http://s/1"), q("xy")}},
      {"simple: LF only", "http://a\nhttp://b\n", {q("http://a"), q("http://b")}},
      {"extended prefers a later http over an earlier mms",
       "#EXTM3U\nmms://first\nhttp://second\n",
       {q("http://second")}},
      {"extended: last entry without a line end", "#EXTM3U\nhttp://last", {q("http://last")}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(M3UParser::parseItem(q(c.text)), c.expected) << c.name;
}

TEST(M3UParser, RecognisesHls) {
  EXPECT_TRUE(M3UParser::isHls(q("#EXTM3U\n#EXT-X-TARGETDURATION:2\nseg1.ts\n")));
  EXPECT_TRUE(M3UParser::isHls(q("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n")));
  // #EXTINF also appears in ordinary station lists, so it does not mark a file as HLS; the #EXT-X-
  // tags above do.
  EXPECT_FALSE(M3UParser::isHls(q("#EXTM3U\n#EXTINF:-1,x\nhttp://a\n")));
}

TEST(PLSParser, CountsKeysAndValues) {
  QString twelve = q("[playlist]\nNumberOfEntries=12\n");
  QStringList twelveExpected;
  for (int i = 1; i <= 12; ++i) {
    // Keys 10 to 12 are one character longer than File1, so a fixed key length would leave = at
    // the head of the value.
    twelve += QStringLiteral("File%1=http://p/%1\n").arg(i);
    twelveExpected << QStringLiteral("http://p/%1").arg(i);
  }
  const struct {
    const char* name;
    QString text;
    // nullopt means no list at all, as with a missing or zero count, which differs from a list
    // that came out short.
    std::optional<QStringList> expected;
  } cases[] = {
      {"twelve entries, File10 and up without a stray =", twelve, twelveExpected},
      {"count 3, only two keys", q("numberofentries=3\nfile1=http://a\nfile2=http://b\n"),
       QStringList{q("http://a"), q("http://b")}},
      {"file0 and file1 with count 2: only file1",
       q("NumberOfEntries=2\nfile0=http://zero\nfile1=http://one\n"), QStringList{q("http://one")}},
      {"no count key: no list", q("[playlist]\nFile1=http://a\n"), std::nullopt},
      {"count key in another case, blanks after =", q("NUMBEROFENTRIES=  1\nFILE1=  http://a\r\n"),
       QStringList{q("http://a")}},
      {"empty value adds nothing", q("NumberOfEntries=2\nFile1=\nFile2=http://b\n"),
       QStringList{q("http://b")}},
      {"zero entries", q("NumberOfEntries=0\nFile1=http://a\n"), std::nullopt},
      {"absurd count stops at the first missing key",
       q("NumberOfEntries=99999999999\nFile1=http://a\n"), QStringList{q("http://a")}},
  };
  // A missing key ends the reading but an empty value does not: File1= is passed over and File2 is
  // still read.
  for (const auto& c : cases) EXPECT_EQ(PLSParser::parseItem(c.text), c.expected) << c.name;
}
