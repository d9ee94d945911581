// The summary: statements by fingerprint, requests by kind, errors,
// patterns, filters, and the statistics behind them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LogFixture.h"
#include "analysis/Summary.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qxtrace {
namespace {

// A session of one connection: a query in a loop, a row-by-row fetch, an
// insert, and one error met twice; a second connection with one commit.
std::string SessionLog() {
  test::LogBuilder b;
  b.Line("A", "CONNECT TO TRACE ODBC:").Timed("A", "LOGID=ann", 1000);
  for (int i = 0; i < 12; ++i) {
    b.Statement("A", "PREPARE", "select * from t where id = " + std::to_string(i), 100);
    b.Timed("A", "EXECUTE:", 200);
    b.Timed("A", "FETCH NEXT:", 10).Line("A", "\tID=" + std::to_string(i));
    b.Timed("A", "FETCH NEXT:", 5).Line("A", "*** DBI_FETCHEND *** ");
  }
  b.Statement("A", "PREPARE", "select * from big", 300).Timed("A", "EXECUTE:", 100);
  for (int i = 0; i < 150; ++i) b.Timed("A", "FETCH NEXT:", 2).Line("A", "\tN=" + std::to_string(i));
  b.Timed("A", "FETCH NEXT:", 2).Line("A", "*** DBI_FETCHEND *** ");
  b.Timed("A", "COMMIT:", 50);
  b.Statement("A", "EXECUTE", "insert into t values (1, 'a')", 400).Timed("A", "GET AFFECTED ROWS:", 3);
  b.Line("A", "^ 5 Rows Affected ");
  for (int i = 0; i < 2; ++i) {
    b.Statement("A", "PREPARE", "select * from nowhere", 70);
    b.Line("A", "*** ERROR -1 ***(rc 1) : no such table: nowhere");
    b.Timed("A", "ROLLBACK:", 10);
  }
  b.Raw(test::Banner());
  b.Line("B", "CONNECT TO TRACE ODBC:").Timed("B", "USERID=bob", 2000).Timed("B", "COMMIT:", 7000);
  return b.Text();
}

Summary Summarise(const std::string& log, Filters f = {}) {
  test::TempDir dir;
  std::string path = dir.Write("s.log", test::Utf16(log));
  SummaryBuilder builder(f);
  std::string error;
  EXPECT_TRUE(ReadAnnotated({path}, {}, AnnotateOptions{f, 0}, builder, &error)) << error;
  return builder.Finish();
}

const StatementSummary* Find(const Summary& s, const std::string& fp) {
  for (const auto& st : s.statements) {
    if (st.fingerprint == fp) return &st;
  }
  return nullptr;
}

TEST(Summary, StatementsErrorsAndPatterns) {
  Summary s = Summarise(SessionLog());
  ASSERT_EQ(s.connections.size(), 2u);
  EXPECT_EQ(s.connections[0].login, "ann");
  EXPECT_EQ(s.connections[1].login, "bob");
  EXPECT_EQ(s.connections[1].sessions, 1);
  EXPECT_DOUBLE_EQ(s.connections[1].driver_ms, 9.0);
  EXPECT_DOUBLE_EQ(s.connections[0].driver_ms, s.connections[0].last_total_ms);

  const StatementSummary* loop = Find(s, "select * from t where id = ?");
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->count, 12u);
  EXPECT_EQ(loop->rows, 12);
  EXPECT_NEAR(loop->time.Total(), 12 * 0.315, 1e-9);  // prepare, execute and both fetches
  EXPECT_NEAR(loop->time.Max(), 0.315, 1e-9);
  const StatementSummary* big = Find(s, "select * from big");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->rows, 150);
  EXPECT_NEAR(big->time.Total(), 0.3 + 0.1 + 151 * 0.002 + 0.05, 1e-9);  // with the commit that ends it
  EXPECT_EQ(s.statements.front().fingerprint, "select * from t where id = ?");  // the most time in all
  const StatementSummary* ins = Find(s, "insert into t values (?+)");
  ASSERT_NE(ins, nullptr);
  EXPECT_EQ(ins->rows, 5);
  const StatementSummary* bad = Find(s, "select * from nowhere");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->errors, 2u);

  ASSERT_EQ(s.errors_by_code.size(), 1u);
  EXPECT_EQ(s.errors_by_code[0].count, 2u);
  EXPECT_EQ(s.errors_by_code[0].rc, -1);
  EXPECT_EQ(s.errors_by_code[0].db_error, 1);
  EXPECT_EQ(s.errors_by_code[0].message, "no such table: nowhere");
  EXPECT_EQ(s.errors_by_code[0].first_statement, "select * from nowhere");

  ASSERT_EQ(s.repeats.size(), 1u);
  EXPECT_EQ(s.repeats[0].fingerprint, "select * from t where id = ?");
  EXPECT_EQ(s.repeats[0].runs, 12u);
  EXPECT_EQ(s.repeats[0].loops, 1u);
  ASSERT_EQ(s.fetch_loops.size(), 1u);
  EXPECT_EQ(s.fetch_loops[0].fetches, 150u);
  EXPECT_NEAR(s.fetch_loops[0].fetch_ms, 0.3, 1e-9);

  const KindSummary* fetch = nullptr;
  for (const auto& k : s.kinds) {
    if (k.kind == "FETCH NEXT") fetch = &k;
  }
  ASSERT_NE(fetch, nullptr);
  EXPECT_EQ(fetch->count, 12u * 2 + 151);
  EXPECT_DOUBLE_EQ(fetch->time.Max(), 0.01);
  EXPECT_DOUBLE_EQ(fetch->time.Percentile(50), 0.002);

  nlohmann::json j = SummaryToJson(s, 0);
  EXPECT_EQ(j["totals"]["requests"], s.requests);
  EXPECT_EQ(j["statements"][0]["fingerprint"], "select * from t where id = ?");
  EXPECT_EQ(j["statements"][0]["count"], 12);
  EXPECT_EQ(j["errors"][0]["count"], 2);
  EXPECT_EQ(j["patterns"]["repeats"][0]["runs"], 12);
  EXPECT_EQ(j["connections"].size(), 2u);
  EXPECT_EQ(SummaryToJson(s, 1)["kinds"].size(), 1u);
}

TEST(Summary, AnExecuteTimedOnAFreshLineStaysWithItsStatement) {
  // Another process wrote between "EXECUTE:" and its timing, which then
  // stands on a fresh line of its own: the execute still runs the prepared
  // statement and is no statement of an empty text.
  test::LogBuilder b;
  b.Line("A", "CONNECT TO TRACE ODBC:").Timed("A", "LOGID=ann", 1000);
  b.Line("B", "CONNECT TO TRACE ODBC:").Timed("B", "LOGID=bob", 1000);
  for (int i = 0; i < 2; ++i) {
    b.Statement("A", "PREPARE", "select * from t where id = " + std::to_string(i), 100);
    b.Line("A", "EXECUTE:").Timed("B", "COMMIT:", 50).Timed("A", "", 200);
    b.Timed("A", "FETCH NEXT:", 10).Line("A", "\tID=1");
    b.Timed("A", "FETCH NEXT:", 5).Line("A", "*** DBI_FETCHEND *** ");
  }
  Summary s = Summarise(b.Text());
  ASSERT_EQ(s.statements.size(), 1u);
  EXPECT_EQ(s.statements[0].fingerprint, "select * from t where id = ?");
  EXPECT_EQ(s.statements[0].count, 2u);
  EXPECT_EQ(s.statements[0].rows, 2);
  EXPECT_NEAR(s.statements[0].time.Total(), 2 * 0.315, 1e-9);
}

TEST(Summary, Filters) {
  Filters by_connection;
  by_connection.connections = {"(000000000000000B): "};
  Summary b = Summarise(SessionLog(), by_connection);
  ASSERT_EQ(b.connections.size(), 1u);
  EXPECT_EQ(b.requests, 2u);

  Filters errors;
  errors.errors_only = true;
  Summary e = Summarise(SessionLog(), errors);
  EXPECT_EQ(e.requests, 2u);
  ASSERT_EQ(e.statements.size(), 1u);
  EXPECT_EQ(e.statements[0].fingerprint, "select * from nowhere");

  Filters slow;
  slow.min_ms = 1.0;
  Summary m = Summarise(SessionLog(), slow);
  EXPECT_EQ(m.requests, 3u);  // the two connects and B's commit
  EXPECT_TRUE(m.statements.empty());

  Filters kind;
  kind.kinds = {"commit"};
  Summary k = Summarise(SessionLog(), kind);
  EXPECT_EQ(k.requests, 2u);
  ASSERT_EQ(k.kinds.size(), 1u);
  EXPECT_EQ(k.kinds[0].kind, "COMMIT");
}

TEST(TimeStats, PercentilesExactWhileTheDistinctTimesFit) {
  TimeStats small;
  for (int i = 100; i >= 1; --i) small.Add(i);
  EXPECT_EQ(small.Count(), 100u);
  EXPECT_DOUBLE_EQ(small.Mean(), 50.5);
  EXPECT_DOUBLE_EQ(small.Percentile(50), 50);
  EXPECT_DOUBLE_EQ(small.Percentile(95), 95);
  EXPECT_DOUBLE_EQ(small.Percentile(99), 99);
  EXPECT_DOUBLE_EQ(small.Max(), 100);

  // Many values of a few distinct times, such as the commits of a long
  // run, stay exact however many there are: 1.441 against 1.448 is told.
  TimeStats commits;
  for (int i = 0; i < 300000; ++i) commits.Add(i % 100 < 95 ? 1.2 + (i % 95) * 0.0025 : 1.448 + (i % 5) * 0.001);
  EXPECT_TRUE(commits.Exact());
  EXPECT_DOUBLE_EQ(commits.Percentile(95), 1.435);
  EXPECT_DOUBLE_EQ(commits.Percentile(96), 1.448);
  EXPECT_DOUBLE_EQ(commits.Percentile(100), 1.452);

  // Every microsecond from 1 µs to 20 ms: 20,000 distinct times, exact.
  TimeStats wide;
  for (int us = 20000; us >= 1; --us) wide.Add(us / 1000.0);
  EXPECT_TRUE(wide.Exact());
  EXPECT_DOUBLE_EQ(wide.Percentile(50), 10.0);
  EXPECT_DOUBLE_EQ(wide.Percentile(99), 19.8);

  // Past the distinct times a group keeps, it folds: within 1%, and says so.
  TimeStats big;
  for (int i = 1; i <= 40000; ++i) big.Add(i);
  EXPECT_FALSE(big.Exact());
  EXPECT_EQ(big.ToJson()["percentiles_exact"], false);
  EXPECT_NEAR(big.Percentile(50), 20000, 200);
  EXPECT_NEAR(big.Percentile(99), 39600, 396);
  EXPECT_DOUBLE_EQ(big.Max(), 40000);
  EXPECT_DOUBLE_EQ(big.Total(), 40000.0 * 40001 / 2);
  std::vector<uint64_t> bins = big.Bins();
  EXPECT_EQ(bins[2], 1u);      // above 0.1 up to 1 ms: 1
  EXPECT_EQ(bins[3], 9u);      // above 1 up to 10: 2 to 10
  EXPECT_EQ(bins[4], 90u);     // above 10 up to 100
}

TEST(TimeStats, TheSummarysDecadesAreUnionsOfTheReportsBins) {
  // A time on a bound belongs to the bin the bound closes, in both
  // histograms; a time just past it to the next one.
  struct Case {
    double ms;
    size_t fine, decade;
  } cases[] = {{0, 0, 0},        {0.001, 0, 0},      {0.002, 1, 0},        {0.01, 3, 0},
               {0.011, 4, 1},    {1, 9, 2},          {1.001, 10, 3},       {10000, 21, 6},
               {10000.001, 22, 7}, {50000, 23, 7},   {50000.001, 24, 7}};
  ASSERT_EQ(TimeBinBounds().size(), 24u);
  for (const Case& c : cases) {
    EXPECT_EQ(TimeBinOf(c.ms), c.fine) << c.ms;
    TimeStats one;
    one.Add(c.ms);
    std::vector<uint64_t> bins = one.Bins();
    ASSERT_EQ(bins.size(), 8u);
    EXPECT_EQ(bins[c.decade], 1u) << c.ms;
    // The same time in whole microseconds (how the reader gives it) lands
    // in the same bins, by its table or past it.
    TimeStats by_us;
    by_us.AddMicros(std::llround(c.ms * 1000.0));
    EXPECT_EQ(by_us.ToJson(), one.ToJson()) << c.ms;
  }
}

TEST(Summary, LoopsAreRepeatedGroupsWithAllTheirTime) {
  // Connection A: 12 times a lookup and an insert with a commit each (a
  // group of two); connection B the same 13 times, entered halfway through a
  // group; then A runs 12 single selects whose commits count in their time.
  test::LogBuilder b;
  for (const char* id : {"A", "B"}) {
    if (std::string(id) == "B") b.Statement("B", "PREPARE", "insert into log values (0)", 10).Timed("B", "COMMIT:", 5);
    for (int i = 0; i < (std::string(id) == "B" ? 13 : 12); ++i) {
      b.Statement(id, "PREPARE", "select * from t where id = " + std::to_string(i), 100);
      b.Statement(id, "PREPARE", "insert into log values (" + std::to_string(i) + ")", 10).Timed(id, "COMMIT:", 5);
    }
  }
  for (int i = 0; i < 12; ++i) b.Statement("A", "PREPARE", "select 1", 1).Timed("A", "COMMIT:", 30);
  Summary s = Summarise(b.Text());
  ASSERT_EQ(s.repeats.size(), 2u);
  const RepeatPattern& pair = s.repeats[0];
  EXPECT_EQ(pair.statements,
            (std::vector<std::string>{"insert into log values (?+)", "select * from t where id = ?"}));
  EXPECT_EQ(pair.connections, 2u);
  EXPECT_EQ(pair.loops, 2u);
  EXPECT_EQ(pair.runs, 13u);
  EXPECT_EQ(pair.connection, "000000000000000B");  // its longest run
  EXPECT_NEAR(pair.total_ms, 13 * 0.115 + 0.015, 1e-9);
  EXPECT_NEAR(pair.all_ms, 12 * 0.115 + 13 * 0.115 + 0.015, 1e-9);
  const RepeatPattern& single = s.repeats[1];
  EXPECT_EQ(single.statements, (std::vector<std::string>{"select ?"}));
  EXPECT_EQ(single.runs, 12u);
  EXPECT_NEAR(single.total_ms, 12 * 0.031, 1e-9);  // the commits with them
}

// A loop longer than the executions a connection keeps in view is still
// told by its own first line and its own statements, whatever ends it.
TEST(Summary, ALongLoopKeepsItsFirstLineAndStatements) {
  for (int group : {1, 3}) {
    for (int runs : {16, 32, 11}) {
      SCOPED_TRACE(std::to_string(group) + " x " + std::to_string(runs));
      test::LogBuilder b;
      b.Statement("A", "PREPARE", "select * from before", 1);
      const uint64_t first_line = std::count(b.Text().begin(), b.Text().end(), '\n') + 2;
      for (int i = 0; i < runs; ++i) {
        b.Statement("A", "PREPARE", "select * from t where id = " + std::to_string(i), 1);
        if (group == 3) {
          b.Statement("A", "PREPARE", "update t set n = " + std::to_string(i), 1);
          b.Statement("A", "PREPARE", "delete from u where id = " + std::to_string(i), 1);
        }
      }
      b.Statement("A", "PREPARE", "select * from after", 1);
      Summary s = Summarise(b.Text());
      ASSERT_EQ(s.repeats.size(), 1u);
      EXPECT_EQ(s.repeats[0].runs, uint64_t(runs));
      EXPECT_EQ(s.repeats[0].first_line, first_line);
      const std::vector<std::string> want =
          group == 1 ? std::vector<std::string>{"select * from t where id = ?"}
                     : std::vector<std::string>{"delete from u where id = ?", "select * from t where id = ?",
                                                "update t set n = ?"};
      EXPECT_EQ(s.repeats[0].statements, want);
    }
  }
}

// A loop lies within one session: a run's last execution does not count
// towards a loop of the next run, and a loop there begins at its own lines.
TEST(Summary, LoopsDoNotReachBackIntoTheSessionBefore) {
  for (int after : {9, 10}) {
    test::LogBuilder b;
    b.Statement("A", "PREPARE", "select * from u", 1).Statement("A", "PREPARE", "select * from t", 1);
    b.Raw(test::Banner("12/24/2026", "04:00:00"));
    // The log begins with an empty line, and every line with its "\r\n".
    const uint64_t first_line = std::count(b.Text().begin(), b.Text().end(), '\n') + 2;
    for (int i = 0; i < after; ++i) b.Statement("A", "PREPARE", "select * from t", 1);
    Summary s = Summarise(b.Text());
    if (after < 10) {
      EXPECT_TRUE(s.repeats.empty()) << after;
      continue;
    }
    ASSERT_EQ(s.repeats.size(), 1u);
    EXPECT_EQ(s.repeats[0].runs, 10u);
    EXPECT_EQ(s.repeats[0].first_line, first_line);
  }
}

// The text summary: a file column when several logs are read, no time
// where the log shows none, and "~" before percentiles that are not exact.
TEST(SummaryText, SeveralLogsUntimedPatternsAndMarkedPercentiles) {
  test::LogBuilder untimed;
  for (int i = 0; i < 12; ++i) untimed.Line("A", "PREPARE:").Line("A", "select 1");
  test::TempDir dir;
  std::string one = dir.Write("one.log", test::Utf16(untimed.Text()));
  std::string two = dir.Write("two.log", test::Utf16(untimed.Text()));
  SummaryBuilder builder;
  std::string error;
  ASSERT_TRUE(ReadAnnotated({one, two}, {}, {}, builder, &error)) << error;
  std::ostringstream text;
  PrintSummary(builder.Finish(), 20, text);
  const std::string t = text.str();
  EXPECT_NE(t.find("Connections\n  file "), std::string::npos) << t;
  EXPECT_NE(t.find("\n  " + two + "  000000000000000A"), std::string::npos) << t;
  EXPECT_NE(t.find("query in a loop: 12 runs in a row on 000000000000000A of " + one + " from line 5 (2 such loops; on 2 connections): select ?\n"),
            std::string::npos) << t;
  EXPECT_EQ(t.find("0.000"), std::string::npos) << t;

  SummaryBuilder folded;
  RequestRecord r;
  r.file = one;
  r.connection = "0000000000000A01";
  r.kind = "COMMIT";
  const StatementRef none;
  for (int i = 1; i <= 40000; ++i) {
    r.seq = static_cast<uint64_t>(i);
    r.driver_ms.SetMicros(int64_t(i) * 1000);
    folded.OnRequest(AnnotatedRequest(r, none, {RequestKind::kCommit, RequestGroup::kTransaction}));
  }
  std::ostringstream marked;
  PrintSummary(folded.Finish(), 20, marked);
  EXPECT_NE(marked.str().find(" ~"), std::string::npos) << marked.str();
}

}  // namespace
}  // namespace qxtrace
