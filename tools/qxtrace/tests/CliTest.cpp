// The qxtrace program as a user runs it: its outputs, and bad input met with
// a clear message, a non-zero exit and no output file left behind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "LogFixture.h"

namespace fs = std::filesystem;

namespace qxtrace {
namespace {

using test::Outcome;
using test::Qxtrace;

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Cli, RequestsAsCsvAndJson) {
  test::TempDir dir;
  std::string log = dir.Write("g.log", test::Utf16(test::GoldenLogText()));
  Outcome csv = Qxtrace(dir, "requests " + log);
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream lines(csv.out);
  std::string header, first;
  std::getline(lines, header);
  std::getline(lines, first);
  EXPECT_EQ(header.rfind("file,connection,session,seq,kind,dbi,text,driver_ms,total_ms,rc,db_error,message,rows", 0), 0u);
  EXPECT_EQ(first.rfind(log + ",00000000DEADBEEF,1,1,CONNECT,DBI_CONNECT,TRACE MOCK,0.125,0.125,0,0,,", 0), 0u);
  EXPECT_NE(csv.out.find(",PREPARE,DBI_PREPARE,SELECT * FROM NOWHERE,0.125,1.500,-1,942,table or view does not exist,"),
            std::string::npos);

  Outcome json = Qxtrace(dir, "requests --format json --errors " + log);
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json j = nlohmann::json::parse(json.out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["db_error"], 942);
  EXPECT_EQ(j[0]["text"], "SELECT * FROM NOWHERE");

  Outcome top = Qxtrace(dir, "requests --format json --top 2 " + log);
  ASSERT_EQ(top.status, 0) << top.err;
  EXPECT_EQ(nlohmann::json::parse(top.out).size(), 2u);
}

TEST(Cli, SummaryAndDiffAsJsonIntoFiles) {
  test::TempDir dir;
  std::string before = dir.Write("before.log", test::Utf16(test::GoldenLogText()));
  test::LogBuilder more;
  for (int i = 0; i < 3; ++i) more.Statement("A", "PREPARE", "SELECT * FROM EMP WHERE ID > " + std::to_string(i), 900);
  std::string after = dir.Write("after.log", test::Utf16(test::GoldenLogText() + more.Text()));

  Outcome s = Qxtrace(dir, "summary --json -j 2 -o " + dir.Path("s.json") + " " + before);
  ASSERT_EQ(s.status, 0) << s.err;
  std::ifstream in(dir.Path("s.json"));
  nlohmann::json j = nlohmann::json::parse(in);
  EXPECT_EQ(j["totals"]["requests"], 21);
  EXPECT_EQ(j["connections"][0]["dbms"], "TRACE MOCK");

  Outcome d = Qxtrace(dir, "diff --json " + before + " " + after);
  ASSERT_EQ(d.status, 0) << d.err;
  nlohmann::json dj = nlohmann::json::parse(d.out);
  EXPECT_EQ(dj["statements"][0]["fingerprint"], "select * from emp where id > ?");
  EXPECT_EQ(dj["statements"][0]["count_change"], 3);
  EXPECT_NEAR(dj["statements"][0]["total_ms_change"].get<double>(), 2.7, 1e-9);

  Outcome text = Qxtrace(dir, "summary " + before);
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("table or view does not exist"), std::string::npos);
  // Nothing else was left in the folder.
  EXPECT_EQ(FilesIn(dir.Path("")), (std::vector<std::string>{"after.log", "before.log", "s.json", "stderr", "stdout"}));
}

TEST(Cli, BadInputIsRefusedClearly) {
  test::TempDir dir;
  std::string good = dir.Write("good.log", test::Utf16(test::GoldenLogText()));
  std::string empty = dir.Write("empty.log", "");
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 7919) % 251));
  std::string bin = dir.Write("binary.log", binary);
  fs::create_directory(dir.Path("folder"));
  const struct {
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {"summary " + dir.Path("missing.log"), 1, "no such file"},
      {"summary " + dir.Path("folder"), 1, "it is a folder"},
      {"requests " + empty, 1, "the file is empty"},
      {"summary " + bin, 1, "not a trace log"},
      {"summary " + good + " " + bin, 1, "not a trace log"},
      {"requests -o " + dir.Path("nowhere/out.csv") + " " + good, 2, "no folder"},
      {"requests -o " + dir.Path("folder") + " " + good, 2, "it is a folder"},
      {"requests -o " + good + "/out.csv " + good, 2, "good.log is not a folder"},
      {"report -o '' " + good, 2, "its file name is empty"},
      {"requests --format xml " + good, 2, "format"},
      {"summary --top 0 " + good, 2, "--top: needs a whole number of 1 or more, not 0"},
      {"requests --top 1.5 " + good, 2, "--top: needs a whole number of 1 or more"},
      {"summary --repeat-min -3 " + good, 2, "--repeat-min: needs a whole number of 1 or more"},
      {"summary --min-ms -1 " + good, 2, "--min-ms: needs a number of milliseconds, 0 or more, not -1"},
      {"requests --min-ms nan " + good, 2, "--min-ms: needs a number of milliseconds"},
      {"requests -o " + good + " " + good, 2, "is the log"},
      {"summary " + good + " " + good, 2, "is named twice"},
      {"export --to chrome -o " + dir.Path("t.json") + " " + good + " " + dir.Path("folder/../good.log"), 2,
       "is named twice"},
      {"nosuchcommand " + good, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = Qxtrace(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A log that fails after the output was begun leaves no output.
  Outcome r = Qxtrace(dir, "requests -o " + dir.Path("out.csv") + " " + good + " " + bin);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(FilesIn(dir.Path("")), (std::vector<std::string>{"binary.log", "empty.log", "folder", "good.log", "stderr",
                                                             "stdout"}));
}

TEST(Cli, AHugeFileOfNothingIsRefusedWithoutReadingIt) {
  test::TempDir dir;
  std::string path = dir.Path("sparse.log");
  { std::ofstream(path, std::ios::binary); }
  fs::resize_file(path, 3ull << 30);  // 3 GB of NULs, sparse on disk
  Outcome r = Qxtrace(dir, "summary " + path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a trace log"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qxtrace
