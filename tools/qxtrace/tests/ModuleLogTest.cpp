// Logs that the real trace module wrote: qxrun over SQLite through the
// trace, two processes appending to one log. Needs the main cross build and
// Wine; QX_BUILD names the build folder (scripts/test.sh sets it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "LogFixture.h"
#include "analysis/Summary.h"

namespace fs = std::filesystem;

namespace qxtrace {
namespace {

// Runs qxrun through Wine on a SQLite database in a folder of the test's own, then reads the trace
// log it leaves and checks the records. A first run without the trace creates the table, so the
// setup statements stay out of the log. The traced runs follow, and their log is read whole and
// again in chunks. Both tests then hold each request's driver time against the cumulative time;
// the first also builds a summary and checks its counts against what the scripts must have done.
class ModuleLog : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = test::CrossBuildWithQxrun();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test calls Qxrun
    // with an empty build_.
    if (build_.empty()) GTEST_SKIP() << "QX_BUILD does not name a cross build with qxrun.exe";
  }

  int Qxrun(const std::string& args) { return test::RunQxrun(build_, dir_, args); }

  void Script(const std::string& name, const std::string& text) { dir_.Write(name, text); }

  std::string build_;
  test::TempDir dir_;
};

TEST_F(ModuleLog, SessionsOfQxrunOverSqlite) {
  const std::string db = "ConnectString='Driver=SQLite3;Database=items.db'";
  Script("setup.sql", "create table items (id integer, name varchar(20), price decimal(10,2));\n"
                      "insert into items values (1, 'a', 1.50), (2, 'b', 2.50), (3, 'c', 3.50);\n");
  ASSERT_EQ(Qxrun("--dbms ODBC --dbparm \"" + db + "\" setup.sql"), 0);
  std::string first;
  // The ten inserts differ only in the id, 10 to 19, so they share one fingerprint and, being
  // consecutive, form the one repeat expected below.
  for (int i = 0; i < 10; ++i) first += "insert into items values (" + std::to_string(10 + i) + ", 'n', 9.99);\n";
  first += "select id, name from items order by id;\n"
           "update items set price = 2 where id = 1;\n"
           "select * from missing_table;\n";
  Script("first.sql", first);
  Script("second.sql", "select count(*) from items;\n");
  // The first run has one failing statement (exit 1); the second process
  // appends to the same log.
  EXPECT_EQ(Qxrun("--dbms \"TRACE ODBC\" --dbparm \"" + db + "\" --logid ann --log trace.log first.sql"), 1);
  EXPECT_EQ(Qxrun("--dbms \"TRACE ODBC\" --dbparm \"" + db + "\" --logid bob --log trace.log second.sql"), 0);

  std::string log = dir_.Path("trace.log");
  ASSERT_TRUE(fs::exists(log));
  test::Collected records = test::Read(log);
  test::ExpectTheSameReadInChunksOfAnySize(log);
  ASSERT_EQ(records.files.size(), 1u);
  EXPECT_EQ(records.files[0].encoding, "UTF-16LE BOM");
  EXPECT_EQ(records.files[0].damage.Total(), 0u);
  ASSERT_EQ(records.sessions.size(), 2u);

  // Each process's context sums its driver times into its cumulative time.
  std::map<std::string, int64_t> sum_us, last_us;
  for (const auto& r : records.requests) {
    // The connection alone is no key here: blocks of two processes can have the same address, and
    // the cumulative time starts again with the second process. The session number keeps the two
    // sums apart.
    std::string run = r.connection + "/" + std::to_string(r.session);
    ASSERT_TRUE(r.driver_ms.shown && r.total_ms.shown) << r.line;
    // Rounding to whole microseconds makes the sums exact; a figure such as 0.184 ms may lie just
    // below 184 as a double, and truncating would lose one.
    sum_us[run] += std::llround(r.driver_ms.ms * 1000);
    last_us[run] = std::llround(r.total_ms.ms * 1000);
    // A request began at its cumulative time less its own: 1.500 ms in total with 0.500 ms of its
    // own gives a start of 1.000 ms, and 1000 + 500 = 1500.
    EXPECT_EQ(std::llround(r.start_ms * 1000) + std::llround(r.driver_ms.ms * 1000), last_us[run]) << r.line;
  }
  ASSERT_EQ(sum_us.size(), 2u);
  for (const auto& [run, us] : sum_us) EXPECT_EQ(us, last_us[run]) << run;

  SummaryBuilder builder;
  std::string error;
  ASSERT_TRUE(ReadAnnotated({log}, {}, {}, builder, &error)) << error;
  Summary s = builder.Finish();
  std::map<std::string, const StatementSummary*> by_fp;
  // The map points into s.statements, so s must stay alive and unchanged while by_fp is used.
  for (const auto& st : s.statements) by_fp[st.fingerprint] = &st;
  // The count is asserted before each lookup because operator[] would insert a null pointer for a
  // missing fingerprint, and the next line would dereference it.
  ASSERT_EQ(by_fp.count("insert into items values (?+)"), 1u);
  EXPECT_EQ(by_fp["insert into items values (?+)"]->count, 10u);
  EXPECT_EQ(by_fp["insert into items values (?+)"]->rows, 10);
  ASSERT_EQ(by_fp.count("select id, name from items order by id"), 1u);
  // Three rows from setup.sql and the ten inserted make 13.
  EXPECT_EQ(by_fp["select id, name from items order by id"]->rows, 13);
  ASSERT_EQ(by_fp.count("update items set price = ? where id = ?"), 1u);
  EXPECT_EQ(by_fp["update items set price = ? where id = ?"]->rows, 1);
  ASSERT_EQ(by_fp.count("select count(*) from items"), 1u);
  EXPECT_EQ(by_fp["select count(*) from items"]->rows, 1);
  ASSERT_EQ(by_fp.count("select * from missing_table"), 1u);
  EXPECT_EQ(by_fp["select * from missing_table"]->errors, 1u);
  EXPECT_EQ(s.statements.size(), 5u);

  ASSERT_EQ(s.errors_by_code.size(), 1u);
  EXPECT_EQ(s.errors_by_code[0].count, 1u);
  EXPECT_NE(s.errors_by_code[0].message.find("no such table: missing_table"), std::string::npos);
  EXPECT_EQ(s.errors_by_code[0].first_statement, "select * from missing_table");

  ASSERT_EQ(s.repeats.size(), 1u);
  EXPECT_EQ(s.repeats[0].fingerprint, "insert into items values (?+)");
  EXPECT_EQ(s.repeats[0].runs, 10u);

  uint64_t connects = 0, sessions = 0;
  std::string logins;
  for (const auto& c : s.connections) {
    sessions += static_cast<uint64_t>(c.sessions);
    logins += c.login + ";";
    EXPECT_EQ(c.dbms, "TRACE ODBC");
  }
  for (const auto& k : s.kinds) {
    if (k.kind == "CONNECT") connects = k.count;
  }
  EXPECT_EQ(connects, 2u);
  EXPECT_EQ(sessions, 2u);  // one connection of two sessions, or two of one, as the addresses fell
  // One entry holds one login, so when both runs fall into a single connection, ann's may not
  // appear; the check asks just for the later run's.
  EXPECT_NE(logins.find("bob"), std::string::npos);
}

TEST_F(ModuleLog, ConnectionsOfOneProcessInterleaved) {
  const std::string db = "ConnectString='Driver=SQLite3;Database=items.db'";
  Script("setup.sql", "create table items (id integer, name varchar(20));\n"
                      "insert into items values (1, 'a'), (2, 'b');\n");
  ASSERT_EQ(Qxrun("--dbms ODBC --dbparm \"" + db + "\" setup.sql"), 0);
  Script("work.sql", "select * from items;\nupdate items set name = 'c' where id = 2;\nselect count(*) from items;\n");
  // Three connections take turns statement by statement on one log.
  ASSERT_EQ(Qxrun("--dbms \"TRACE ODBC\" --dbparm \"" + db + "\" --connections 3 --log trace.log work.sql"), 0);
  test::Collected records = test::Read(dir_.Path("trace.log"));
  test::ExpectTheSameReadInChunksOfAnySize(dir_.Path("trace.log"));
  ASSERT_EQ(records.files.size(), 1u);
  EXPECT_EQ(records.files[0].damage.Total(), 0u);
  std::map<std::string, int64_t> sum_us, last_us;
  std::map<std::string, int> selects;
  for (const auto& r : records.requests) {
    ASSERT_TRUE(r.driver_ms.shown && r.total_ms.shown) << r.line;
    // The connection is key enough here: the three are open together in one process, so their
    // addresses differ and each has one cumulative time.
    sum_us[r.connection] += std::llround(r.driver_ms.ms * 1000);
    last_us[r.connection] = std::llround(r.total_ms.ms * 1000);
    if (r.statement && r.text == "select * from items") ++selects[r.connection];
  }
  ASSERT_EQ(sum_us.size(), 3u);
  for (const auto& [connection, us] : sum_us) {
    EXPECT_EQ(us, last_us[connection]) << connection;
    // A connection without the select reads as 0 and fails here, so each must have run the
    // script's first statement exactly once.
    EXPECT_EQ(selects[connection], 1) << connection;
  }
}

}  // namespace
}  // namespace qxtrace
