// The text that the tracing procedure appends to a request's line: which
// ends of a line are a DBI name and timing, and which are the line's own.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "reading/Decoder.h"
#include "reading/LineParser.h"

namespace qxtrace {
namespace {

struct TailCase {
  const char* line;
  const char* text;     // what is left of the line
  int tails;
  const char* dbi;      // of the first tail
  int64_t first_us;     // -1: no timing
  int64_t second_us;    // -1: no cumulative figure
  bool tick;
  int64_t length;
};

TEST(LineTail, SplitsTheAppendedTextFromTheLine) {
  const TailCase cases[] = {
      {"COMMIT: (0.125 MS / 2.500 MS)", "COMMIT:", 1, "", 125, 2500, false, -1},
      {"SELECT 1(DBI_PREPARE) (0.250 MS / 3.100 MS)", "SELECT 1", 1, "DBI_PREPARE", 250, 3100, false, -1},
      {"COMMIT:(DBI_COMMIT)", "COMMIT:", 1, "DBI_COMMIT", -1, -1, false, -1},
      {"COMMIT: (1234.567 MS)", "COMMIT:", 1, "", 1234567, -1, false, -1},
      {"COMMIT: (15 MS)", "COMMIT:", 1, "", 15000, -1, true, -1},
      {"(DBI_SUPPORT_CLUSTERED_IDX ) (0.001 MS / 0.002 MS)", "", 1, "DBI_SUPPORT_CLUSTERED_IDX ", 1, 2, false, -1},
      {" (0.190 MS / 70.283 MS)", "", 1, "", 190, 70283, false, -1},
      {"BLOB READ: COLUMN=PIC(DBI_READ_BLOB) (0.125 MS / 1.250 MS) LENGTH=2048", "BLOB READ: COLUMN=PIC", 1,
       "DBI_READ_BLOB", 125, 1250, false, 2048},
      // A request without text of its own continued the line of another.
      {"COMMIT: (0.100 MS / 1.000 MS)(DBI_BIND_FOR_INPUT_PARMS) (0.200 MS / 1.200 MS)", "COMMIT:", 2, "", 100, 1000,
       false, -1},
      // The line's own text, not a tail.
      {"create table t (amount decimal(10,2))", "create table t (amount decimal(10,2))", 0, "", -1, -1, false, -1},
      {"select f(x) from t where y = '(DBI_NOSUCH)'", "select f(x) from t where y = '(DBI_NOSUCH)'", 0, "", -1, -1,
       false, -1},
      {"insert into t values ('(1 MS / 2')", "insert into t values ('(1 MS / 2')", 0, "", -1, -1, false, -1},
      {"select 'x' LENGTH=5", "select 'x' LENGTH=5", 0, "", -1, -1, false, -1},
      // A cut timing text is no timing.
      {"COMMIT: (0.125 MS / 2.5", "COMMIT: (0.125 MS / 2.5", 0, "", -1, -1, false, -1},
      {"COMMIT: (0.1 MS / 2.500 MS)", "COMMIT: (0.1 MS / 2.500 MS)", 0, "", -1, -1, false, -1},
      // Figures of the wrong shape: a second dot, thirteen digits, two forms mixed, no "(".
      {"COMMIT: (1.2.345 MS)", "COMMIT: (1.2.345 MS)", 0, "", -1, -1, false, -1},
      {"COMMIT: (123456789012 MS)", "COMMIT:", 1, "", 123456789012000, -1, true, -1},
      {"COMMIT: (1234567890123 MS)", "COMMIT: (1234567890123 MS)", 0, "", -1, -1, false, -1},
      {"COMMIT: (0.100 MS / 15 MS)", "COMMIT: (0.100 MS / 15 MS)", 0, "", -1, -1, false, -1},
      {"COMMIT: (15 MS / 0.100 MS)", "COMMIT: (15 MS / 0.100 MS)", 0, "", -1, -1, false, -1},
      {"COMMIT: 0.100 MS / 1.000 MS)", "COMMIT: 0.100 MS / 1.000 MS)", 0, "", -1, -1, false, -1},
      {"COMMIT: (x0.100 MS / 1.000 MS)", "COMMIT: (x0.100 MS / 1.000 MS)", 0, "", -1, -1, false, -1},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.line);
    LineTail tails[2];
    uint8_t n = 0;
    int64_t length = -1;
    std::string_view text = StripTails(c.line, tails, &n, &length);
    EXPECT_EQ(text, c.text);
    ASSERT_EQ(n, c.tails);
    EXPECT_EQ(length, c.length);
    if (n == 0) continue;
    EXPECT_EQ(tails[0].dbi, c.dbi);
    EXPECT_EQ(tails[0].timed, c.first_us >= 0);
    if (c.first_us >= 0) {
      EXPECT_EQ(tails[0].first_us, c.first_us);
    }
    EXPECT_EQ(tails[0].has_second, c.second_us >= 0);
    if (c.second_us >= 0) {
      EXPECT_EQ(tails[0].second_us, c.second_us);
    }
    EXPECT_EQ(tails[0].tick, c.tick);
  }
}

TEST(LineTail, SecondTailOfALineIsKeptApart) {
  LineTail tails[2];
  uint8_t n = 0;
  int64_t length = -1;
  StripTails("FETCH NEXT:(DBI_FETCHNEXT) (0.100 MS / 1.000 MS)(DBI_BIND_FOR_INPUT_PARMS) (0.200 MS / 1.200 MS)", tails,
             &n, &length);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(tails[0].dbi, "DBI_FETCHNEXT");
  EXPECT_EQ(tails[0].second_us, 1000);
  EXPECT_EQ(tails[1].dbi, "DBI_BIND_FOR_INPUT_PARMS");
  EXPECT_EQ(tails[1].first_us, 200);
  EXPECT_EQ(tails[1].second_us, 1200);
}

std::string Utf16(std::u16string_view text) {
  std::string bytes;
  for (char16_t u : text) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The decoder and the line splitter take runs of plain ASCII many bytes at a
// time; a character of another kind must be seen wherever in such a run it
// falls.
struct OddCharacter {
  const char* name;
  std::u16string_view units;
  std::string_view utf8;
  bool damages;  // the line is skipped and counted
};

const OddCharacter kOddCharacters[] = {
    {"two UTF-8 bytes", u"\u00E9", "\xC3\xA9", false},
    {"three UTF-8 bytes", u"\u20AC", "\xE2\x82\xAC", false},
    {"a surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80", false},
    {"an unpaired surrogate", u"\xD800", "\x01", true},
    {"a control character", u"\x07", "\x07", true},
    {"a tab", u"\t", "\t", false},
};

TEST(Decoding, FindsACharacterThatIsNotAsciiAtEveryPlaceOfARun) {
  for (const OddCharacter& odd : kOddCharacters) {
    for (size_t at = 0; at < 40; ++at) {
      SCOPED_TRACE(std::string(odd.name) + " at " + std::to_string(at));
      std::u16string text = std::u16string(at, u'a') + std::u16string(odd.units) + std::u16string(39 - at, u'b');
      std::string bytes = Utf16(text);
      std::string out(DecodedCapacity(Encoding::Utf16Le, bytes.size()), '\0');
      LineMarks marks;
      out.resize(Decode(Encoding::Utf16Le, Bytes(bytes), bytes.size(), out.data(), &marks));
      EXPECT_EQ(out, std::string(at, 'a') + std::string(odd.utf8) + std::string(39 - at, 'b'));
    }
  }
}

// The decoder's marks, checked against the decoded text itself: every line
// end, and exactly one mark on each line that holds a character the line
// splitter must read closely (for UTF-16 any beyond ASCII too).
void ExpectMarksOf(const std::string& text, const LineMarks& marks, bool utf16) {
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ends.push_back(i);
  }
  ASSERT_EQ(std::vector<size_t>(marks.ends.get(), marks.ends.get() + marks.end_count), ends);
  size_t next = 0, line_start = 0;
  for (size_t e = 0; e <= ends.size(); ++e) {
    size_t line_end = e < ends.size() ? ends[e] : text.size();
    bool odd = false;
    for (size_t i = line_start; i < line_end; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      odd = odd || (c < 0x20 && c != '\t' && c != '\r') || (utf16 && c >= 0x80);
    }
    bool marked = next < marks.odd.size() && marks.odd[next] < line_end;
    EXPECT_EQ(marked, odd) << "line " << e;
    if (marked) {
      EXPECT_GE(marks.odd[next], line_start);
      ++next;
    }
    line_start = line_end + 1;
  }
  EXPECT_EQ(next, marks.odd.size());
}

// Decodes `bytes` as UTF-16 and as UTF-8, each with the vector and the
// portable loops, and holds each pair to one text and each text to its
// marks; returns how many line ends the UTF-16 reading found.
size_t ExpectBothLoopsAgree(const std::string& bytes) {
  size_t ends = 0;
  for (Encoding e : {Encoding::Utf16Le, Encoding::Utf8}) {
    std::string a(DecodedCapacity(e, bytes.size()) + 32, '\0'), b = a;
    LineMarks ma, mb;
    a.resize(Decode(e, Bytes(bytes), bytes.size(), a.data(), &ma));
    b.resize(DecodePortable(e, Bytes(bytes), bytes.size(), b.data(), &mb));
    EXPECT_EQ(a, b);
    ExpectMarksOf(a, ma, e == Encoding::Utf16Le);
    ExpectMarksOf(b, mb, e == Encoding::Utf16Le);
    if (e == Encoding::Utf16Le) ends = ma.end_count;
  }
  return ends;
}

// The decoder takes plain ASCII 16 or 32 characters at a time (with vector
// instructions where the machine has them): the portable loops and the
// vector ones must give the same text and marks for any mix and alignment.
TEST(Decoding, VectorAndPortableLoopsGiveTheSameTextAndMarks) {
  const std::u16string pieces[] = {u"(00000000000000A1): COMMIT: (0.125 MS / 2.500 MS)", u"\r\n", u"\n", u"\t",
                                   u"x", u"\u00E9", u"\u20AC", u"\U0001F600", std::u16string(1, u'\0'),
                                   u"\x07", u"\xD800", u"\xDC00", u"\r", u"select 1 from t"};
  uint64_t state = 12345;
  auto next = [&state](size_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(state >> 33) % n;
  };
  for (int round = 0; round < 400; ++round) {
    std::u16string text(next(5), u'a');
    for (size_t k = next(12); k > 0; --k) {
      text += pieces[next(sizeof pieces / sizeof *pieces)];
      text += std::u16string(next(40), u'b');
    }
    SCOPED_TRACE("round " + std::to_string(round));
    std::string bytes = Utf16(text);
    if (round % 7 == 0 && !bytes.empty()) bytes.pop_back();  // an odd byte count
    ExpectBothLoopsAgree(bytes);
  }
}

// The room for line ends grows with a text of more lines than a log's
// usual length gives: every end is still there, in order.
TEST(Decoding, MarksEveryEndOfATextOfShortLines) {
  std::u16string text;
  for (int i = 0; i < 5000; ++i) text += (i % 7 == 0) ? u"ab\r\n" : (i % 3 == 0 ? u"\n" : u"\r\n");
  std::string bytes = Utf16(text);
  EXPECT_EQ(ExpectBothLoopsAgree(bytes), 5000u);
}

TEST(LineSplitting, KeepsEachLinesOffsetWhereverAnOddCharacterFalls) {
  const std::u16string prefix = u"(00000000000000A1): ";
  for (const OddCharacter& odd : kOddCharacters) {
    for (size_t at = 0; at < 20; ++at) {
      SCOPED_TRACE(std::string(odd.name) + " at " + std::to_string(at));
      std::u16string first = prefix + std::u16string(at, u'x') + std::u16string(odd.units) + u"yz";
      std::u16string text = first + u"\r\n" + prefix + u"COMMIT:\r\n";
      std::string bytes = Utf16(text);
      ChunkTokens tokens;
      ParseChunk(Encoding::Utf16Le, Bytes(bytes), bytes.size(), 100, true, tokens);
      ASSERT_EQ(tokens.lines.size(), 2u);
      const LineToken& a = tokens.lines[0];
      const LineToken& b = tokens.lines[1];
      EXPECT_EQ(a.offset, 100u);
      EXPECT_EQ(b.offset, 100u + 2 * (first.size() + 2));
      EXPECT_EQ(b.kind, LineToken::Kind::Prefixed);
      EXPECT_EQ(b.text, "COMMIT:");
      EXPECT_EQ(tokens.damage.invalid_text, odd.damages ? 1u : 0u);
      if (odd.damages) {
        EXPECT_EQ(a.kind, LineToken::Kind::Damaged);
        continue;
      }
      EXPECT_EQ(a.kind, LineToken::Kind::Prefixed);
      EXPECT_EQ(a.prefix, 0xA1u);
      EXPECT_TRUE(a.ends_cr);
      EXPECT_EQ(a.text, std::string(at, 'x') + std::string(odd.utf8) + "yz");
    }
  }
}

// A prefix is taken from the line before when it is the same: lines of
// another connection, one without the blank after its prefix (an editor
// dropped it from an empty line) and one in lower case between them must
// each keep their own.
TEST(LineSplitting, EachLineKeepsItsOwnPrefix) {
  std::u16string text =
      u"(00000000000000A1): COMMIT:\r\n(00000000000000B2):\r\n(00000000000000A1): COMMIT:\r\n"
      u"(00000000000000b2): COMMIT:\r\n(00000000000000A1):\r\n(00000000000000A1): COMMIT:\r\n"
      u"(00000000000000B2): COMMIT:\r\n(00000000000000A1): COMMIT:\r\n";
  std::string bytes = Utf16(text);
  ChunkTokens tokens;
  ParseChunk(Encoding::Utf16Le, Bytes(bytes), bytes.size(), 0, true, tokens);
  const uint64_t want[] = {0xA1, 0xB2, 0xA1, 0xB2, 0xA1, 0xA1, 0xB2, 0xA1};
  ASSERT_EQ(tokens.lines.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(tokens.lines[i].kind, LineToken::Kind::Prefixed) << i;
    EXPECT_EQ(tokens.lines[i].prefix, want[i]) << i;
  }
}

}  // namespace
}  // namespace qxtrace
