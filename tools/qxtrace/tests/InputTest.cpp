// What the reader takes as a log beyond one whole file: a truncated live log
// (NULs first), lines longer than a read chunk, and the files of a rolled
// log read as the one log they were written as.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "LogFixture.h"

namespace qxtrace {
namespace {

using test::Banner;
using test::P;

std::string Utf8Bytes(const std::string& s) { return s; }

// The figures of a request that do not depend on where its lines lie.
std::vector<std::string> Figures(const test::Collected& c) {
  std::vector<std::string> v;
  for (const auto& r : c.requests) {
    v.push_back(r.connection + " " + std::to_string(r.session) + " " + std::to_string(r.seq) + " " + r.kind + " " +
                r.dbi + " [" + r.text + "] " + std::to_string(r.driver_ms.ms) + "/" +
                std::to_string(r.total_ms.ms) + " rc " + std::to_string(r.rc) + " rows " + std::to_string(r.rows));
  }
  return v;
}

TEST(Input, ATruncatedLiveLogReadsAfterItsNuls) {
  test::LogBuilder b;
  b.Statement("A", "PREPARE", "select 1", 100).Timed("A", "COMMIT:", 50);
  // Truncation leaves no mark and no banner in front: the writers go on at
  // their offsets, past more NULs than the first megabyte holds.
  const std::string text = b.Text().substr(Banner().size());
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-16, no mark", std::string(3u << 20, '\0') + test::Utf16(text, false)},
      {"UTF-16, mark then NULs", "\xFF\xFE" + std::string(2u << 20, '\0') + test::Utf16(text, false)},
      {"UTF-8, an odd count", std::string((2u << 20) + 1, '\0') + Utf8Bytes(text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::Collected got = test::Read(dir.Write("live.log", c.bytes));
    ASSERT_EQ(got.requests.size(), 2u);
    EXPECT_EQ(got.requests[0].text, "select 1");
    EXPECT_EQ(got.requests[1].kind, "COMMIT");
    EXPECT_EQ(got.requests[1].line, 4u);
    EXPECT_EQ(got.files[0].damage.nul_runs, 1u);
    EXPECT_EQ(got.files[0].damage.Total(), 1u);
  }
}

TEST(Input, LinesLongerThanAChunkReadWhole) {
  // Characters of two, three and four bytes in UTF-8 and a surrogate pair in
  // UTF-16, so that a cut anywhere would land inside one.
  std::string sql = "select '";
  while (sql.size() < 300000) sql += "abc\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  sql += "' from t";
  test::LogBuilder b;
  b.Statement("A", "PREPARE", sql, 100).Timed("A", "COMMIT:", 50);
  test::TempDir dir;
  const std::string logs[] = {dir.Write("u16.log", test::Utf16(b.Text())),
                              dir.Write("u8.log", "\xEF\xBB\xBF" + b.Text())};
  for (const std::string& log : logs) {
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(log + " -j " + std::to_string(jobs));
      ReadOptions o;
      o.jobs = jobs;
      o.chunk_bytes = 64u << 10;
      test::Collected got = test::Read(log, o);
      ASSERT_EQ(got.requests.size(), 2u);
      EXPECT_TRUE(got.requests[0].text == sql) << "the text came back with " << got.requests[0].text.size()
                                               << " bytes of " << sql.size();
      EXPECT_EQ(got.requests[1].line, 7u);
      EXPECT_EQ(got.files[0].damage.Total(), 0u);
    }
  }
}

std::string Generation(int n) {
  return "\r\n/*QXTRA generation=" + std::to_string(n) + " begun=2026-12-25T01:47:12.345678Z*/";
}

TEST(Input, ARolledSetReadsAsTheOneLogItWasWritten) {
  // Two connections; a roll between a statement and its timing (which then
  // begins the next file on a fresh line), and one between two requests.
  test::LogBuilder b;
  for (int i = 0; i < 6; ++i) b.Statement(i % 2 ? "B" : "A", "PREPARE", "select " + std::to_string(i), 100 + i);
  std::string first = b.Text() + "\r\n" + P("A") + "PREPARE:" + "\r\n" + P("A") + "select 'rolled'";
  std::string second = "\r\n" + P("A") + " (0.200 MS / 0.509 MS)" + "\r\n" + P("B") + "COMMIT: (0.010 MS / 0.319 MS)";
  std::string third = "\r\n" + P("A") + "COMMIT: (0.010 MS / 0.519 MS)" + "\r\n" + P("A") + "DISCONNECT: (0.010 MS / 0.529 MS)";

  test::TempDir dir;
  test::Collected whole = test::Read(dir.Write("unrolled.log", test::Utf16(first + second + third)));
  ASSERT_EQ(whole.requests.size(), 10u);
  ASSERT_EQ(whole.files[0].damage.Total(), 0u);

  // The names sort against the order of writing: only the generation lines
  // give it. A file without one (written before the bound was set) is first.
  test::TempDir set;
  std::string active = set.Write("trace.log", test::Utf16(Generation(2) + third));
  std::string older = set.Write("trace.0.log", test::Utf16(Generation(1) + second));
  std::string oldest = set.Write("trace.9.log", test::Utf16(first));
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    ReadOptions o;
    o.jobs = jobs;
    test::Collected got;
    std::string error;
    ASSERT_TRUE(ReadLogs({active, older, oldest}, o, got, nullptr, &error)) << error;
    EXPECT_EQ(Figures(got), Figures(whole));
    ASSERT_EQ(got.files.size(), 1u);
    EXPECT_EQ(got.files[0].file, active);
    EXPECT_EQ(got.files[0].parts, (std::vector<std::string>{oldest, older, active}));
    EXPECT_EQ(got.files[0].damage.Total(), 0u);
    EXPECT_EQ(got.files[0].requests, 10u);
    // Each request says which file it begins in, where its offset counts.
    std::map<std::string, std::string> part_of;
    for (const auto& r : got.requests) {
      EXPECT_EQ(r.file, active);
      part_of[r.connection.substr(15) + " " + r.kind + " " + r.text] = r.part;
    }
    EXPECT_EQ(part_of["A PREPARE select 'rolled'"], oldest);
    EXPECT_EQ(part_of["B PREPARE select 5"], oldest);
    EXPECT_EQ(part_of["B COMMIT "], older);
    EXPECT_EQ(part_of["A COMMIT "], active);
  }

  // Logs without a generation line stay logs of their own, even in one folder.
  test::Collected apart;
  std::string error;
  ASSERT_TRUE(ReadLogs({set.Write("a.log", test::Utf16(first)), set.Write("b.log", test::Utf16(third))}, {}, apart,
                       nullptr, &error));
  EXPECT_EQ(apart.files.size(), 2u);
  // The statement whose timing went to the next file is in flight at the end of its own.
  EXPECT_EQ(apart.files[0].damage.Total(), 0u);
  size_t in_flight = 0;
  for (const auto& r : apart.requests) in_flight += r.in_flight;
  EXPECT_EQ(in_flight, 1u);
}

}  // namespace
}  // namespace qxtrace
