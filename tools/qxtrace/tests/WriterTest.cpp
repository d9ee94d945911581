// The per-request writers (requests, the OTLP and Chrome exports): the same
// bytes at every job count, where with jobs the records are formatted in
// batches on other threads and stitched back in order; the JSON records as
// the JSON library itself prints them; milliseconds as fixed point.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LogFixture.h"
#include "outputs/JsonText.h"
#include "outputs/MsFormat.h"
#include "outputs/TextBuffer.h"
#include "outputs/WriteBehind.h"

namespace qxtrace {
namespace {

using test::Outcome;
using test::Qxtrace;

// Logs of many sessions of two interleaved connections (banners, connect
// lines, statements, fetches, failures), enough for many batches and, in
// OTLP, many lines; the second with texts that need escaping or quoting.
struct ManySessions {
  test::TempDir dir;
  std::string logs;
  ManySessions() {
    std::string first;
    for (int i = 0; i < 60; ++i) first += test::GoldenLogText(i % 3 ? "00000000DEADBEEF" : "00000000FEEDF00D");
    test::LogBuilder odd;
    const std::string long_sql = "select '" + std::string(3000, 'x') + "' from t";
    for (int i = 0; i < 40; ++i) {
      odd.Statement("A01", "PREPARE", "select \"a,b\" from t where c = 'x\ty\x7f' -- caf\xC3\xA9", 1250)
          .Timed("A01", "EXECUTE:", 20)
          .Statement("A01", "PREPARE", long_sql, 3);
    }
    std::string second;
    for (int i = 0; i < 20; ++i) second += test::GoldenLogText("0000000000ABCDEF");
    logs = dir.Write("first.log", test::Utf16(first)) + " " + dir.Write("second.log", test::Utf16(odd.Text())) +
           " " + dir.Write("third.log", test::Utf16(second));
  }
};

TEST(Writers, EveryJobCountWritesTheSameBytes) {
  ManySessions fixture;
  const char* commands[] = {
      "requests",
      "requests --format json",
      "requests --top 7",
      "requests --format json --errors",
      "export --to otlp -o -",
      "export --to chrome -o -",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    Outcome one = Qxtrace(fixture.dir, std::string(command) + " -j 1 " + fixture.logs);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_GT(one.out.size(), 1000u);
    for (const char* jobs : {"2", "5"}) {
      SCOPED_TRACE(jobs);
      Outcome many = Qxtrace(fixture.dir, std::string(command) + " -j " + jobs + " " + fixture.logs);
      ASSERT_EQ(many.status, 0) << many.err;
      // Not EXPECT_EQ: a difference in megabytes of text would drown the log.
      EXPECT_TRUE(many.out == one.out) << "the output differs from -j 1's at byte "
                                       << std::mismatch(many.out.begin(), many.out.end(), one.out.begin(),
                                                        one.out.end()).first - many.out.begin();
    }
  }
}

TEST(Writers, OtlpLinesAreCutAcrossBatches) {
  // The fixture must make the OTLP export cut several lines, or the test of
  // every job count would not test the stitching of lines.
  ManySessions fixture;
  Outcome otlp = Qxtrace(fixture.dir, "export --to otlp -o - -j 3 " + fixture.logs);
  ASSERT_EQ(otlp.status, 0) << otlp.err;
  std::istringstream lines(otlp.out);
  std::string line;
  size_t n = 0;
  while (std::getline(lines, line)) {
    ++n;
    EXPECT_LT(line.size(), (256u << 10) + 20000u);
    EXPECT_TRUE(nlohmann::json::accept(line));
  }
  EXPECT_GE(n, 4u);
}

TEST(Writers, JsonRecordsAreAsTheJsonLibraryPrintsThem) {
  ManySessions fixture;
  Outcome json = Qxtrace(fixture.dir, "requests --format json -j 1 " + fixture.logs);
  ASSERT_EQ(json.status, 0) << json.err;
  std::istringstream lines(json.out);
  std::string line;
  size_t records = 0;
  while (std::getline(lines, line)) {
    if (line == "[" || line == "]") continue;
    if (line.back() == ',') line.pop_back();
    // The library's own dump of what it reads back: its key order, escapes
    // (\b and \f among them) and shortest doubles.
    ASSERT_EQ(nlohmann::json::parse(line).dump(), line);
    ++records;
  }
  EXPECT_GT(records, 1000u);
  EXPECT_NE(json.out.find("\\t"), std::string::npos);
}

TEST(Writers, JsonStringsInTheLibrarysFormAndWhereItRefusesThem) {
  // What the reader's lines cannot bring (control characters, bytes that
  // are not UTF-8) still gets the library's answer.
  const std::string texts[] = {
      "",          "plain",           "q\"b\\s/",        "\b\f\n\r\t\x01\x1f\x7f", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "bad \xC3",  "\xC0\xAF overlong", "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80 past U+10FFFF", "ok \xFF",
  };
  // And what needs escaping at every place of a word-at-a-time scan.
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  for (size_t at = 0; at < 18; ++at) {
    for (const char* c : {"\"", "\\", "\n", "\x01", "\xC3\xA9", "\xC3"}) all.push_back(std::string(at, 'a') + c + "bbbbbbbbb");
  }
  for (const std::string& text : all) {
    SCOPED_TRACE(text);
    TextBuffer b;
    b += "x";
    std::string expected;
    bool library_takes_it = true;
    try {
      expected = nlohmann::json(text).dump();
    } catch (const nlohmann::json::exception&) {
      library_takes_it = false;
    }
    EXPECT_EQ(AppendJsonStringAsLibrary(b, text), library_takes_it);
    EXPECT_EQ(b.view(), "x" + expected);
  }
}

TEST(Writers, CsvFieldsAreQuotedWhereverTheCharacterThatNeedsItIs) {
  // A comma or quote at every place of a word-at-a-time scan, and texts
  // without one, which stay as they are.
  test::LogBuilder b;
  std::vector<std::pair<std::string, std::string>> expected;  // text, its field
  for (size_t at = 0; at < 18; ++at) {
    for (const char* c : {",", "\"", ""}) {
      std::string text = "select " + std::string(at, 'a') + c + "b" + std::to_string(at) + " from t";
      std::string field = text;
      if (*c) {
        field = "\"";
        for (char ch : text) field += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        field += "\"";
      }
      b.Statement("A01", "PREPARE", text, 10);
      expected.emplace_back(text, "," + field + ",");
    }
  }
  test::TempDir dir;
  Outcome csv = Qxtrace(dir, "requests " + dir.Write("q.log", test::Utf16(b.Text())));
  ASSERT_EQ(csv.status, 0) << csv.err;
  for (const auto& [text, field] : expected) EXPECT_NE(csv.out.find(field), std::string::npos) << text;
}

TEST(Writers, AnOutputThatCannotBeWrittenStopsTheFormatters) {
  ManySessions fixture;
  const char* commands[] = {"requests", "requests --format json", "export --to otlp", "export --to chrome"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    Outcome r = Qxtrace(fixture.dir, std::string(command) + " -j 3 -o /dev/full " + fixture.logs);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("writ"), std::string::npos) << r.err;
  }
}

TEST(Writers, ShortLabelsFoldBlanksAndCutAtTheirLength) {
  struct Case {
    const char* prefix;
    const char* text;
    size_t max;
    const char* label;
  } cases[] = {
      {"", "select  a\t\tfrom   t", 80, "select a from t"},
      {"", "  lead", 80, "lead"},
      {"X: ", "  a  b  ", 80, "X: a b"},
      {"", "abcdef", 3, "abc..."},
      {"", "abc", 3, "abc"},
      {"", "ab cd", 3, "ab..."},
      {"", "ab cd", 5, "ab cd"},
      {"", "line one\nline two", 80, "line one ..."},
      {"", "line one\r\n  \r\n\t", 80, "line one"},
      {"", "caf\xC3\xA9 au lait", 4, "caf\xC3\xA9..."},
      {"", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9..."},
      {"", "a \x80" "b", 80, "a\x80 b"},
      {"", "", 80, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = c.prefix;
    AppendShortLabel(out, c.text, c.max);
    EXPECT_EQ(out, c.label);
  }
}

TEST(Writers, DecimalsAtEveryNumberOfDigits) {
  // Each power of ten and the number before it (where the digit count and
  // the eight-digit blocks change), and the ends of both ranges.
  std::vector<uint64_t> values = {0, std::numeric_limits<uint64_t>::max(), 1798170780002232000ull};
  for (uint64_t p = 1; p <= 10000000000000000000ull; p *= 10) {
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(p + 1);
    if (p == 10000000000000000000ull) break;
  }
  for (uint64_t v : values) {
    SCOPED_TRACE(v);
    TextBuffer b;
    b += "x";
    b.decimal_unsigned(v);
    EXPECT_EQ(b.view(), "x" + std::to_string(v));
    if (v <= uint64_t(std::numeric_limits<int64_t>::max())) {
      for (int64_t s : {int64_t(v), -int64_t(v)}) {
        TextBuffer d;
        d.decimal(s);
        EXPECT_EQ(d.view(), std::to_string(s));
      }
    }
  }
  TextBuffer lowest;
  lowest.decimal(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(lowest.view(), std::to_string(std::numeric_limits<int64_t>::min()));
}

// An output that takes `room` bytes, then fails every write.
class ShortOutput : public std::streambuf {
 public:
  explicit ShortOutput(size_t room) : room_(room) {}
  std::string text;

 protected:
  std::streamsize xsputn(const char* p, std::streamsize n) override {
    if (text.size() + size_t(n) > room_) return 0;
    text.append(p, size_t(n));
    return n;
  }
  int_type overflow(int_type c) override { return xsputn(reinterpret_cast<char*>(&c), 1) ? c : traits_type::eof(); }

 private:
  size_t room_;
};

TEST(Writers, WritingBehindKeepsTheOrderAndTellsAFailedWrite) {
  {
    std::ostringstream out;
    std::string expected;
    {
      WriteBehind behind(out);
      TextBuffer piece;
      for (int i = 0; i < 200; ++i) {
        const std::string text = "piece " + std::to_string(i) + std::string(size_t(i) * 37, 'x') + "\n";
        piece += text;
        expected += text;
        ASSERT_TRUE(behind.Write(piece));
        EXPECT_TRUE(piece.empty());  // given back empty, for the next piece
      }
      ASSERT_TRUE(behind.Finish());
      EXPECT_EQ(out.str(), expected);  // all of it is written once Finish returns
      piece += "after";
      ASSERT_TRUE(behind.Write(piece));
    }
    EXPECT_EQ(out.str(), expected + "after");  // and when it goes
  }
  // A write that fails: the pieces after it are refused, and Finish says so.
  ShortOutput buf(1000);
  std::ostream out(&buf);
  WriteBehind behind(out);
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    TextBuffer piece;
    piece += std::string(300, char('a' + i % 26));
    refused = !behind.Write(piece);
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(behind.Finish());
  EXPECT_EQ(buf.text.size(), 900u);  // the pieces that fitted, whole
}

TEST(Writers, MillisecondsAsFixedPoint) {
  struct Case {
    double ms;
    const char* text;
  } cases[] = {
      {0.0, "0.000"},         {12.345, "12.345"},   {0.001, "0.001"},          {-0.25, "-0.250"},
      {-1.5, "-1.500"},       {-0.0004, "0.000"},   {999.9999, "1000.000"},    {1234567.0, "1234567.000"},
      {15.0, "15.000"},       {0.0996, "0.100"},    {-1e12, "-1000000000000.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(FormatMs(c.ms), c.text);
    TextBuffer b;
    b += "x";
    AppendMs(b, c.ms);
    EXPECT_EQ(b.view(), std::string("x") + c.text);
  }
}

}  // namespace
}  // namespace qxtrace
