// The annotation stage, and the one answer every consumer gives from it:
// which statement a request belongs to, which execution, where it lies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LogFixture.h"
#include "analysis/Annotation.h"

namespace qxtrace {
namespace {

// Seven lines: a connect, an update prepared and executed, and a COMMIT that
// fails. The commit belongs to the update (request 2), as does the execute.
std::string SevenLines() {
  test::LogBuilder b;
  b.Line("A", "CONNECT TO TRACE ODBC:").Timed("A", "DBPARM=ConnectString='Driver=SQLite3'", 1000);
  b.Statement("A", "PREPARE", "update t set x = 1", 100).Timed("A", "EXECUTE:", 200).Timed("A", "COMMIT:", 50);
  b.Line("A", "*** ERROR 5 ***(rc 5) : commit failed");
  return b.Text();
}

struct Seen {
  uint64_t seq, statement, execution;
  RequestKind kind;
  bool own;
};

struct Collector : AnnotatedVisitor {
  std::vector<Seen> seen;
  bool OnRequest(const AnnotatedRequest& a) override {
    seen.push_back({a.record.seq, a.statement.seq, a.execution, a.kind, a.own_statement});
    return true;
  }
};

std::vector<Seen> Annotate(const std::string& log) {
  test::TempDir dir;
  std::string path = dir.Write("a.log", test::Utf16(log));
  Collector c;
  std::string error;
  EXPECT_TRUE(ReadAnnotated({path}, {}, {}, c, &error)) << error;
  return c.seen;
}

TEST(Annotation, StatementAndExecutionOfEachRequest) {
  // The seven lines, then a catalog request and a second statement whose
  // fetch and rollback belong to it, and a new session that starts afresh.
  test::LogBuilder b;
  b.Raw(SevenLines().substr(test::Banner().size()));
  b.Timed("A", "TABLE LIST: TABLE=EMP", 10);
  b.Statement("A", "PREPARE", "select 1", 10).Timed("A", "FETCH NEXT:", 5).Line("A", "\tX=1");
  b.Timed("A", "ROLLBACK:", 5).Timed("A", "FETCH NEXT:", 5);
  b.Raw(test::Banner()).Timed("A", "EXECUTE:", 5);
  std::vector<Seen> s = Annotate(b.Text());
  ASSERT_EQ(s.size(), 10u);
  struct Want {
    uint64_t statement, execution;
    RequestKind kind;
    bool own;
  } want[] = {
      {0, 0, RequestKind::kConnect, false},  {2, 1, RequestKind::kStatement, true},
      {2, 1, RequestKind::kExecute, false},  {2, 1, RequestKind::kCommit, false},
      {0, 0, RequestKind::kOther, false},    {6, 2, RequestKind::kStatement, true},
      {6, 2, RequestKind::kFetch, false},    {6, 2, RequestKind::kRollback, false},
      {0, 0, RequestKind::kFetch, false},  // after the rollback: no statement
      {0, 0, RequestKind::kExecute, false},  // a new session knows no statement
  };
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].statement, want[i].statement) << "request " << s[i].seq;
    EXPECT_EQ(s[i].execution, want[i].execution) << "request " << s[i].seq;
    EXPECT_EQ(s[i].kind, want[i].kind) << "request " << s[i].seq;
    EXPECT_EQ(s[i].own, want[i].own) << "request " << s[i].seq;
  }
}

class SevenLineLog : public ::testing::Test {
 protected:
  void SetUp() override { log_ = dir_.Write("seven.log", test::Utf16(SevenLines())); }
  test::Outcome Run(const std::string& args) { return test::Qxtrace(dir_, args); }
  test::TempDir dir_;
  std::string log_;
};

TEST_F(SevenLineLog, Summary) {
  test::Outcome r = Run("summary --json " + log_);
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["errors"][0]["first_statement"], "update t set x = 1");
  EXPECT_EQ(j["errors"][0]["first"]["kind"], "COMMIT");
  // The execution is the prepare, the execute and the commit that ends it.
  EXPECT_EQ(j["statements"][0]["total_ms"], 0.35);
  EXPECT_EQ(j["statements"][0]["errors"], 1);
  r = Run("summary " + log_);
  EXPECT_NE(r.out.find("commit failed  update t set x = 1"), std::string::npos) << r.out;
}

TEST_F(SevenLineLog, Requests) {
  test::Outcome r = Run("requests --format json --errors " + log_);
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["kind"], "COMMIT");
  EXPECT_EQ(j[0]["statement_seq"], 2);
  EXPECT_EQ(j[0]["statement"], "update t set x = 1");
  r = Run("requests --errors " + log_);
  EXPECT_NE(r.out.find(",COMMIT,,,0.050,1.350,5,5,commit failed,,1.300,10,2,update t set x = 1,,\n"), std::string::npos) << r.out;
}

TEST_F(SevenLineLog, Diff) {
  test::Outcome r = Run("diff --json " + log_ + " " + log_);
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["statements"][0]["fingerprint"], "update t set x = ?");
  EXPECT_EQ(j["statements"][0]["total_ms_before"], 0.35);
}

TEST_F(SevenLineLog, ChromeExport) {
  std::string out = dir_.Path("c.json");
  test::Outcome r = Run("export --to chrome " + log_ + " -o " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(test::Slurp(out));
  std::vector<std::pair<std::string, int>> slices;  // name, statement_seq
  for (const auto& e : j["traceEvents"]) {
    if (e["ph"] == "X") slices.emplace_back(e["name"], e["args"].value("statement_seq", 0));
  }
  std::vector<std::pair<std::string, int>> want = {{"CONNECT", 0},
                                                   {"PREPARE: update t set x = 1", 0},
                                                   {"EXECUTE: update t set x = 1", 2},
                                                   {"COMMIT", 2}};
  EXPECT_EQ(slices, want);
}

TEST_F(SevenLineLog, OtlpExport) {
  std::string out = dir_.Path("o.jsonl");
  test::Outcome r = Run("export --to otlp " + log_ + " -o " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(test::Slurp(out));
  std::vector<int> seqs;
  for (const auto& span : j["resourceSpans"][0]["scopeSpans"][0]["spans"]) {
    int seq = 0;
    for (const auto& a : span["attributes"]) {
      if (a["key"] == "qxtra.statement.seq") seq = std::stoi(a["value"]["intValue"].get<std::string>());
    }
    seqs.push_back(seq);
  }
  EXPECT_EQ(seqs, (std::vector<int>{0, 0, 2, 2}));
}

TEST_F(SevenLineLog, Report) {
  std::string out = dir_.Path("r.html");
  test::Outcome r = Run("report " + log_ + " -o " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string html = test::Slurp(out);
  // The errors table names the statement the failed commit belongs to.
  size_t errors = html.find("id=\"errors-table\"");
  ASSERT_NE(errors, std::string::npos);
  EXPECT_NE(html.find("<pre>update t set x = 1</pre>", errors), std::string::npos);
  // The slowest table shows the commit with the statement it works on.
  size_t slowest = html.find("id=\"slowest-table\"");
  ASSERT_NE(slowest, std::string::npos);
  EXPECT_NE(html.find("<pre class=\"of\">update t set x = 1</pre>", slowest), std::string::npos);
}

TEST(Annotation, FiltersKeepTheTrackAndTheSessionMarks) {
  // Two sessions; the filter keeps only the prepares. Each stays where it
  // lies unfiltered, and the second session is still marked.
  test::LogBuilder b;
  b.Line("A", "CONNECT TO TRACE ODBC:").Timed("A", "LOGID=ann", 1000);
  b.Statement("A", "PREPARE", "select 1", 100);
  b.Raw(test::Banner()).Line("A", "CONNECT TO TRACE ODBC:").Timed("A", "LOGID=ann", 1000);
  b.Statement("A", "PREPARE", "select 2", 100);
  test::TempDir dir;
  std::string log = dir.Write("s.log", test::Utf16(b.Text())), out = dir.Path("c.json");
  ASSERT_EQ(test::Qxtrace(dir, "export --to chrome " + log + " -o " + out + " --kind PREPARE").status, 0);
  nlohmann::json trace = nlohmann::json::parse(test::Slurp(out));
  std::vector<std::pair<std::string, int64_t>> events;
  for (const auto& e : trace["traceEvents"]) {
    if (e["ph"] != "M") events.emplace_back(e["name"], e["ts"]);
  }
  std::vector<std::pair<std::string, int64_t>> want = {
      {"PREPARE: select 1", 1000}, {"session 2", 2100}, {"PREPARE: select 2", 2100}};
  EXPECT_EQ(events, want);
}

TEST(TimeOfDay, ExportsLayRequestsAtTheLoggedTimes) {
  // Two requests stamped 2.5 s apart, and one after them without a stamp,
  // which follows the second on its cumulative time.
  test::LogBuilder b;
  b.Line("A", "[2026-12-25T01:47:12.345678Z] PREPARE:").Timed("A", "select 1", 100);
  b.Timed("A", "[2026-12-25T01:47:14.845678Z] COMMIT:", 50).Timed("A", "GET AFFECTED ROWS:", 20);
  test::TempDir dir;
  std::string log = dir.Write("t.log", test::Utf16(b.Text()));
  const int64_t first = 1798163232345678LL;  // microseconds since 1970
  std::string chrome = dir.Path("c.json"), otlp = dir.Path("o.jsonl");
  ASSERT_EQ(test::Qxtrace(dir, "export --to chrome " + log + " -o " + chrome).status, 0);
  ASSERT_EQ(test::Qxtrace(dir, "export --to otlp --utc-offset +05:00 " + log + " -o " + otlp).status, 0);
  std::vector<int64_t> ts;
  nlohmann::json trace = nlohmann::json::parse(test::Slurp(chrome));
  for (const auto& e : trace["traceEvents"]) {
    if (e["ph"] == "X") ts.push_back(e["ts"]);
  }
  EXPECT_EQ(ts, (std::vector<int64_t>{first, first + 2500000, first + 2500050}));
  std::vector<int64_t> starts;
  nlohmann::json spans = nlohmann::json::parse(test::Slurp(otlp));
  for (const auto& span : spans["resourceSpans"][0]["scopeSpans"][0]["spans"]) {
    starts.push_back(std::stoll(span["startTimeUnixNano"].get<std::string>()));
  }
  // The stamps are UTC: the banner's zone does not move them.
  EXPECT_EQ(starts, (std::vector<int64_t>{first * 1000, (first + 2500000) * 1000, (first + 2500050) * 1000}));
  test::Outcome csv = test::Qxtrace(dir, "requests " + log);
  EXPECT_NE(csv.out.find(",2026-12-25T01:47:14.845678Z,\n"), std::string::npos) << csv.out;
}

}  // namespace
}  // namespace qxtrace
