// The qxtrace program as a user runs it: its outputs, and bad input met with
// a clear message, a non-zero exit and no output file left behind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "LogFixture.h"

namespace fs = std::filesystem;

namespace qxtrace {
namespace {

using test::Outcome;
using test::Qxtrace;
using test::Slurp;

// Lists names only, subfolders among them, without going into them. directory_iterator gives no
// fixed order, so the names are sorted; only then can the tests below compare them with a literal
// list.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The golden log holds 21 requests, one of them failed. The same log is read as CSV, as JSON with
// --errors and as JSON with --top, so each form is checked against known rows.
TEST(Cli, RequestsAsCsvAndJson) {
  test::TempDir dir;
  std::string log = dir.Write("g.log", test::Utf16(test::GoldenLogText()));
  Outcome csv = Qxtrace(dir, "requests " + log);
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream lines(csv.out);
  std::string header, first;
  std::getline(lines, header);
  std::getline(lines, first);
  // rfind with position 0 can match only at the very start, so this means "begins with": columns
  // added after rows do not break the test, while a column renamed or moved before that does.
  EXPECT_EQ(header.rfind("file,connection,session,seq,kind,dbi,text,driver_ms,total_ms,rc,db_error,message,rows", 0), 0u);
  EXPECT_EQ(first.rfind(log + ",00000000DEADBEEF,1,1,CONNECT,DBI_CONNECT,TRACE MOCK,0.125,0.125,0,0,,", 0), 0u);
  // The failed prepare took 0.125 ms itself and ends at 1.500 ms on the running total; rc -1 and
  // database error 942 stand in separate columns.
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

  // Requests as slow as one another rank in log order: the first ones are kept, the first first.
  test::LogBuilder same;
  // Seq counts from 1, so i == 4 is request 5, the only one of 900 µs; the other five tie at 500
  // µs. --top 4 must give 5, then 1, 2 and 3, and drop 4 and 6. A ranking that is not stable could
  // pick others among the ties.
  for (int i = 0; i < 6; ++i) same.Timed("A", i % 2 ? "ROLLBACK:" : "COMMIT:", i == 4 ? 900 : 500);
  std::string ties = dir.Write("ties.log", test::Utf16(same.Text()));
  Outcome tied = Qxtrace(dir, "requests --format json --top 4 " + ties);
  ASSERT_EQ(tied.status, 0) << tied.err;
  std::vector<int> seqs;
  for (const auto& r : nlohmann::json::parse(tied.out)) seqs.push_back(r["seq"].get<int>());
  EXPECT_EQ(seqs, (std::vector<int>{5, 1, 2, 3}));
  // The report ranks the same ties and must agree with the requests command, row for row.
  Outcome report = Qxtrace(dir, "report --top 4 -o - " + ties);
  ASSERT_EQ(report.status, 0) << report.err;
  // The page is narrowed to this one table before the cells are matched, so rows of other tables
  // cannot count. Were the table not there, find would give npos and substr would throw, which
  // fails the test.
  std::string slowest = report.out.substr(report.out.find("id=\"slowest-table\""));
  slowest = slowest.substr(0, slowest.find("</table>"));
  std::vector<int> ranked;
  // A row is known by its connection cell of 16 hexadecimal digits with the seq cell right after
  // it; data-v holds the plain number. A change in the order of these columns needs a change here.
  std::regex seq_cell("<td>[0-9A-F]{16}</td><td class=\"num\" data-v=\"([0-9]+)\"");
  for (std::sregex_iterator m(slowest.begin(), slowest.end(), seq_cell), end; m != end; ++m) {
    ranked.push_back(std::stoi((*m)[1]));
  }
  EXPECT_EQ(ranked, (std::vector<int>{5, 1, 2, 3}));
}

TEST(Cli, SummaryAndDiffAsJsonIntoFiles) {
  test::TempDir dir;
  std::string before = dir.Write("before.log", test::Utf16(test::GoldenLogText()));
  test::LogBuilder more;
  // The three texts differ only in their number, so they share one fingerprint with the statement
  // the golden log already has. Each takes 900 µs: 3 runs more and 2.7 ms more.
  for (int i = 0; i < 3; ++i) more.Statement("A", "PREPARE", "SELECT * FROM EMP WHERE ID > " + std::to_string(i), 900);
  std::string after = dir.Write("after.log", test::Utf16(test::GoldenLogText() + more.Text()));

  // The summary goes into a file here, so the folder listing at the end of the test must show
  // s.json and no helper file beside it.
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
  // The golden log runs this statement once and the longer log 4 times, hence 3.
  EXPECT_EQ(dj["statements"][0]["count_change"], 3);
  EXPECT_EQ(dj["statements"][0]["total_ms_change"], 2.7);  // summed in whole µs, without a rounding error

  // A run whose log shows no times: its times are unknown, not 0.
  std::string untimed = dir.Write("untimed.log", test::Utf16(test::Banner() + "\r\n" + test::P("A") + "PREPARE:" +
                                                              "\r\n" + test::P("A") + "SELECT * FROM EMP WHERE ID > 7"));
  Outcome u = Qxtrace(dir, "diff --json " + untimed + " " + after);
  ASSERT_EQ(u.status, 0) << u.err;
  nlohmann::json uj = nlohmann::json::parse(u.out);
  // Null is what keeps "not measured" apart from a measured 0; a change worked out from an unknown
  // side is null as well, although the other side is known.
  EXPECT_TRUE(uj["before"]["driver_ms"].is_null());
  EXPECT_EQ(uj["statements"][0]["fingerprint"], "select * from emp where id > ?");
  EXPECT_TRUE(uj["statements"][0]["total_ms_before"].is_null());
  // One run of 0.625 ms from the golden log and three of 0.900 ms: 0.625 + 2.7 = 3.325.
  EXPECT_EQ(uj["statements"][0]["total_ms_after"], 3.325);
  EXPECT_TRUE(uj["statements"][0]["total_ms_change"].is_null());
  Outcome ut = Qxtrace(dir, "diff " + untimed + " " + after);
  ASSERT_EQ(ut.status, 0) << ut.err;
  // The text form shows an unknown time as a dash. The counts are still known, so the row below
  // reads 1, 4 and +3 with dashes only where a time before is needed.
  EXPECT_NE(ut.out.find("before: " + untimed + ": 1 requests, - ms, 0 errors\nafter:  "), std::string::npos) << ut.out;
  EXPECT_NE(ut.out.find("change: - ms\n"), std::string::npos);
  EXPECT_NE(ut.out.find("      1      4      +3          -  3.325       -  select * from emp where id > ?"),
            std::string::npos)
      << ut.out;

  Outcome text = Qxtrace(dir, "summary " + before);
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("table or view does not exist"), std::string::npos);
  // Nothing else was left in the folder.
  EXPECT_EQ(FilesIn(dir.Path("")), (std::vector<std::string>{"after.log", "before.log", "s.json", "stderr", "stdout", "untimed.log"}));
}

// Exit status 1 means a log could not be read; 2 means the command line or the output was at
// fault. A new case must pick its status by that rule.
TEST(Cli, BadInputIsRefusedClearly) {
  test::TempDir dir;
  std::string good = dir.Write("good.log", test::Utf16(test::GoldenLogText()));
  std::string empty = dir.Write("empty.log", "");
  std::string binary;
  // 251 is prime, so the bytes run through every value from 0 to 250 before they repeat. The
  // content is the same on each run, and at 70000 bytes it is longer than 64 KiB.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 7919) % 251));
  std::string bin = dir.Write("binary.log", binary);
  fs::create_directory(dir.Path("folder"));
  // The message is looked for as a part of standard error, so a case need give only the words that
  // tell its refusal from the others.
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
      {"summary -o '' " + good, 2, "its file name is empty"},
      {"requests - -", 2, "standard input (-) is named twice"},
      {"requests --format xml " + good, 2, "format"},
      {"summary --top 0 " + good, 2, "--top: needs a whole number of 1 or more, not 0"},
      {"requests --top 1.5 " + good, 2, "--top: needs a whole number of 1 or more"},
      {"summary --repeat-min -3 " + good, 2, "--repeat-min: needs a whole number of 1 or more"},
      // The exports hold every request kept: no table for --top to cut.
      {"export --to chrome --top 3 -o " + dir.Path("t.json") + " " + good, 2, "--top"},
      {"summary --from http://127.0.0.1:9 --repeat-min 3", 2, "--repeat-min excludes --from"},
      {"summary --min-ms -1 " + good, 2, "--min-ms: needs a number of milliseconds, 0 or more, not -1"},
      {"requests --min-ms nan " + good, 2, "--min-ms: needs a number of milliseconds"},
      {"summary --connection '' " + good, 2, "--connection: needs the connection's hexadecimal digits, not ''"},
      {"requests --connection xyz " + good, 2, "--connection: needs the connection's hexadecimal digits"},
      {"ship --to http://127.0.0.1:9 --follow --interval 0 " + good, 2, "--interval: needs a number of seconds above 0"},
      {"ship --to http://127.0.0.1:9 " + good + " " + dir.Path("folder/../good.log"), 2, "is named twice"},
      {"requests -o " + good + " " + good, 2, "is the log"},
      {"summary " + good + " " + good, 2, "is named twice"},
      {"export --to chrome -o " + dir.Path("t.json") + " " + good + " " + dir.Path("folder/../good.log"), 2,
       "is named twice"},
      {"nosuchcommand " + good, 2, "qxtrace: no command nosuchcommand; the commands are summary, "},
      // An output that cannot be written (noticed when the stream gives up
      // its buffer, which stops the read, or at its end).
      {"requests -o /dev/full " + good, 2, "writ"},
      {"export --to chrome -o /dev/full " + good, 2, "writ"},
  };
  // A write that fails while the log is still read (an output of megabytes)
  // is said as one that fails at the end, at every job count.
  test::LogBuilder many;
  // The log has to be long enough for its output to outgrow the stream's buffer, so that the write
  // fails in the middle of the read and not at the close.
  for (int i = 0; i < 20000; ++i) many.Timed("A", "COMMIT:", 10);
  std::string big = dir.Write("big.log", test::Utf16(many.Text()));
  // /dev/full is a Linux device that refuses every write as if the disk were full. Each command is
  // tried with one job and with four, since the failure must stop the reading in both.
  for (const std::string command : {"requests", "export --to chrome", "export --to otlp", "report"}) {
    for (const char* jobs : {"1", "4"}) {
      Outcome r = Qxtrace(dir, command + " -j " + jobs + " -o /dev/full " + big);
      EXPECT_EQ(r.status, 2) << command << " -j " << jobs;
      // The whole of standard error is compared: one message, with none from the stopped read
      // beside it.
      EXPECT_EQ(r.err, "qxtrace: cannot write /dev/full: writing failed (disk full?)\n") << command << " -j " << jobs;
    }
  }
  // The listing at the end of this test names every file in the folder, so the big log has to go
  // before then.
  fs::remove(big);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = Qxtrace(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A log that fails after the output was begun leaves no output.
  Outcome r = Qxtrace(dir, "requests -o " + dir.Path("out.csv") + " " + good + " " + bin);
  // The good log comes first, so rows are ready before the binary one is met. The status is that
  // of a bad log, 1, not that of a bad output.
  EXPECT_EQ(r.status, 1);
  // Neither out.csv nor the t.json of the export cases may be here, nor a partly written file
  // under another name. The files stdout and stderr come from running the program through Qxtrace.
  EXPECT_EQ(FilesIn(dir.Path("")), (std::vector<std::string>{"binary.log", "empty.log", "folder", "good.log", "stderr",
                                                             "stdout"}));
}

TEST(Cli, AHugeFileOfNothingIsRefusedWithoutReadingIt) {
  test::TempDir dir;
  std::string path = dir.Path("sparse.log");
  { std::ofstream(path, std::ios::binary); }
  // resize_file works only on a file that exists, hence the empty one written first. The shift is
  // done in 64 bits because 3 << 30 is 3221225472, more than an int holds.
  fs::resize_file(path, 3ull << 30);  // 3 GB of NULs, sparse on disk
  Outcome r = Qxtrace(dir, "summary " + path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a trace log"), std::string::npos) << r.err;
}

TEST(Cli, FilterValuesOneEachAndFiltersThatFindNothingSaidOnStderr) {
  test::TempDir dir;
  std::string a = dir.Write("a.log", test::Utf16(test::GoldenLogText()));
  // The second log is the same text under another connection, so a --connection filter can match
  // one log and find nothing in the other.
  std::string b = dir.Write("b.log", test::Utf16(test::GoldenLogText("0000000000000B0B")));
  // The words after a filter's value are logs, whatever their order.
  const struct {
    std::string args;
    const char* files_read;
  } reads[] = {
      {"summary --json --kind COMMIT " + a + " " + b, "2 logs"},
      {"summary --json --kind COMMIT --kind DBI_PREPARE --connection DEADBEEF " + a + " " + b, "2 logs"},
      {"summary --json " + a + " --connection b0b " + b, "2 logs"},
  };
  // Were a filter to take more than one word as its value, a log would vanish from the list. Both
  // logs must count as read even when the connection filter matches in just one of them. DEADBEEF
  // and b0b also show that leading zeros and letter case do not matter.
  for (const auto& c : reads) {
    SCOPED_TRACE(c.args);
    Outcome r = Qxtrace(dir, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["files"].size(), 2u);
    // Each filter finds something in at least one log, so no note is due.
    EXPECT_EQ(r.err, "");
  }
  Outcome s = Qxtrace(dir, "summary --json --kind COMMIT --kind PREPARE " + a + " -o " + dir.Path("s.json"));
  ASSERT_EQ(s.status, 0) << s.err;
  std::ifstream in(dir.Path("s.json"));
  // Repeated --kind options add up: the commits and the prepares together make 4. Needing both
  // kinds at once would leave none.
  EXPECT_EQ(nlohmann::json::parse(in)["totals"]["requests"], 4);

  // Two requests with neither a DBI name nor a timing. The notes about --top and about DBI names
  // need such a log, as the golden one shows both.
  std::string bare = dir.Write("bare.log", test::Utf16(test::Banner() + "\r\n" + test::P("A") + "COMMIT:" + "\r\n" +
                                                      test::P("A") + "ROLLBACK:"));
  // A filter that finds nothing is no error: the exit status stays 0 and one line says so. A value
  // not found at all is named as it was typed; when every value occurs but no request passes all
  // the filters, as with COMMIT and --errors, the note gives the number of requests instead.
  const struct {
    std::string args;
    std::string err;
  } notes[] = {
      {"requests --top 2 " + bare,
       "qxtrace: --top ranks requests by their driver time, and none of the 2 requests kept shows one\n"},
      {"requests --kind COMIT " + a, "qxtrace: no request of the kind COMIT in the logs\n"},
      {"summary --kind COMMIT --kind COMIT " + a, "qxtrace: no request of the kind COMIT in the logs\n"},
      {"requests --kind DBI_COMIT " + a, "qxtrace: no request of the kind DBI_COMIT in the logs\n"},
      {"requests --kind Dbi_Commit " + bare,
       "qxtrace: no request of the kind Dbi_Commit in the logs: they show no DBI names (the trace writes them with "
       "ShowDBINames=1); give the title, as in \"FETCH NEXT\"\n"},
      {"export --to chrome -o " + dir.Path("t.json") + " --connection 0ABC " + a,
       "qxtrace: no connection 0ABC in the logs\n"},
      {"diff --kind FETCH --errors " + a + " " + b, "qxtrace: no request of the kind FETCH in the logs\n"},
      {"report -o " + dir.Path("r.html") + " --min-ms 100000 " + a,
       "qxtrace: the filters keep none of the 21 requests of the logs\n"},
      {"requests --kind COMMIT --errors " + a, "qxtrace: the filters keep none of the 21 requests of the logs\n"},
  };
  for (const auto& c : notes) {
    SCOPED_TRACE(c.args);
    Outcome r = Qxtrace(dir, c.args);
    EXPECT_EQ(r.status, 0);
    // Compared whole, so a second note or a repeated one fails too, also when two logs are read.
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Cli, StandardInputAndOutputAsDash) {
  test::TempDir dir;
  std::string log = dir.Write("g.log", test::Utf16(test::GoldenLogText()));
  Outcome file = Qxtrace(dir, "requests " + log);
  ASSERT_EQ(file.status, 0) << file.err;
  // The log from a pipe is the same log, named "-".
  Outcome piped = Qxtrace(dir, "requests -j 2 -", log);
  ASSERT_EQ(piped.status, 0) << piped.err;
  std::string want = file.out;
  // Only the path before a comma is replaced and the comma stays. The replaced text no longer
  // matches, so the search ends once the last row is done.
  for (size_t at; (at = want.find(log + ",")) != std::string::npos;) want.replace(at, log.size(), "-");
  EXPECT_EQ(piped.out, want);
  // An empty standard input has a message of its own, unlike the "the file is empty" of a named
  // file.
  EXPECT_EQ(Qxtrace(dir, "summary -", dir.Write("empty", "")).err, "qxtrace: cannot read -: standard input was empty\n");

  // -o - is standard output for every command; no file "-" appears.
  const struct {
    std::string args;
    const char* starts;
  } outs[] = {
      {"summary -o - " + log, "Logs\n"},
      {"requests -o - " + log, "file,connection,"},
      {"export --to otlp -o - " + log, "{\"resourceSpans\":"},
      {"report -o - -", "<!DOCTYPE html>"},
  };
  for (const auto& c : outs) {
    SCOPED_TRACE(c.args);
    // The log is put on standard input for every case, but only the report names - as its input;
    // its first dash is the output and its second the log.
    Outcome r = Qxtrace(dir, c.args, log);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out.substr(0, 80);
  }
  EXPECT_FALSE(fs::exists(dir.Path("-")));

  // -o /dev/stdout when standard output is a pipe writes into the pipe
  // (its links end in the kernel's "pipe:[N]", which is no file to make).
  std::string piped_cmd = std::string("{ ") + QXTRACE_EXE + " summary -o /dev/stdout " + log + " 2>" +
                          dir.Path("pipe.err") + "; echo $? >" + dir.Path("pipe.rc") + "; } | cat >" +
                          dir.Path("pipe.out");
  // A pipeline returns the status of its last command, here cat, so 0 says nothing about qxtrace.
  // Its own status is echoed into pipe.rc inside the braces and checked next.
  ASSERT_EQ(std::system(piped_cmd.c_str()), 0);
  EXPECT_EQ(Slurp(dir.Path("pipe.rc")), "0\n") << Slurp(dir.Path("pipe.err"));
  EXPECT_EQ(Slurp(dir.Path("pipe.out")).rfind("Logs\n", 0), 0u);

  // An output that replaces a file keeps that file's mode.
  std::string out = dir.Write("private.csv", "old");
  // Owner read and write only, which a newly made file would not have under a usual umask. An
  // output that is made anew and put in the old one's place must therefore take the mode over.
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(Qxtrace(dir, "requests -o " + out + " " + log).status, 0);
  EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Shows that the file was really replaced; an untouched file would keep its mode as well.
  EXPECT_NE(Slurp(out), "old");
}

// A log whose file name is not UTF-8 (made on a system of another
// encoding): every JSON output names it with U+FFFD for the bad byte, as
// the exports do, instead of failing.
TEST(Cli, AFileNameInAnotherEncodingIsNamedInEveryJsonOutput) {
  test::TempDir dir;
  // In UTF-8 the byte E9 opens a sequence of three bytes, and the dot after it cannot continue
  // one, so the name is invalid. The three bytes EF BF BD below are U+FFFD itself: one bad byte
  // becomes one such character.
  const std::string log = dir.Write("caf\xE9.log", test::Utf16(test::GoldenLogText()));
  const std::string shown = dir.Path("caf\xEF\xBF\xBD.log");
  // diff takes the same log on both sides, where summary refuses a log named twice.
  for (const std::string& args : {"summary --json " + log, "requests --format json " + log,
                                 "diff --json " + log + " " + log, "export --to otlp -o - " + log}) {
    SCOPED_TRACE(args);
    Outcome r = Qxtrace(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // accept takes exactly one JSON value, so the OTLP output of this small log must also be a
    // single line.
    EXPECT_TRUE(nlohmann::json::accept(r.out));
    EXPECT_NE(r.out.find(shown), std::string::npos);
  }
}

TEST(Cli, LongTextsAreCutWithAMarkerAndShownWholeOnce) {
  // One statement of 600 KB, run slowly twice: the page shows it whole once
  // and cut elsewhere; every OTLP line stays within its batch size.
  std::string sql = "select '";
  while (sql.size() < 600000) sql += "0123456789abcdef";
  // These words end the long literal, so finding them means that a text was shown to its end; a
  // cut text has lost them.
  sql += "end_of_the_literal' as x from t";
  test::LogBuilder b;
  // Three slow requests of 900, 800 and 700 ms, all on the same text: the execute belongs to the
  // first prepare. That gives the report several places to show it.
  b.Statement("A", "PREPARE", sql, 900000).Timed("A", "EXECUTE:", 800000).Statement("A", "PREPARE", sql, 700000);
  test::TempDir dir;
  std::string log = dir.Write("long.log", test::Utf16(b.Text()));
  Outcome report = Qxtrace(dir, "report -o - " + log);
  ASSERT_EQ(report.status, 0) << report.err;
  auto count = [](const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(report.out, "end_of_the_literal"), 1u);
  EXPECT_GE(count(report.out, "bytes in all]"), 3u);
  // One whole copy is about 600 KB, which leaves 100 KB for the rest of the page; a second copy
  // would pass 1.2 MB.
  EXPECT_LT(report.out.size(), 700000u);

  Outcome otlp = Qxtrace(dir, "export --to otlp -o - " + log);
  ASSERT_EQ(otlp.status, 0) << otlp.err;
  std::istringstream lines(otlp.out);
  std::string line;
  size_t n = 0;
  while (std::getline(lines, line)) {
    ++n;
    // 256 KiB is 262144 bytes, less than half the statement, so no line could hold it whole.
    EXPECT_LT(line.size(), 256u << 10);
    EXPECT_EQ(line.find("end_of_the_literal"), std::string::npos);
    EXPECT_NE(line.find("bytes in all]"), std::string::npos);
  }
  // Without this, an empty output would pass, as the loop would check nothing.
  EXPECT_GE(n, 1u);
}

TEST(Cli, ARolledSetGivesTheFiguresOfTheUnrolledLog) {
  // The golden log cut in three where the module could roll: the second
  // file begins with the DBI name and timing of the statement that the
  // first one ends in, on a fresh line.
  const std::string block = "(00000000DEADBEEF): ";
  std::string whole = test::GoldenLogText();
  const std::string statement = "SELECT * FROM NOWHERE";
  size_t at = whole.find(statement + "(DBI_PREPARE)");
  ASSERT_NE(at, std::string::npos);
  // The break goes into the unrolled text too, so both sides hold the same lines and can differ
  // only by the rolling.
  whole.insert(at + statement.size(), "\r\n" + block);
  size_t cut1 = at + statement.size();
  // The next line of this connection at least 400 characters on. Both cuts fall just before a line
  // break, which then ends the generation line put in front of the second and the third piece.
  size_t cut2 = whole.find("\r\n" + block, cut1 + 400);
  ASSERT_NE(cut2, std::string::npos);
  auto generation = [](int n) {
    return "\r\n/*QXTRA generation=" + std::to_string(n) + " begun=2026-12-25T01:47:12.345678Z*/";
  };
  test::TempDir dir;
  std::string unrolled = dir.Write("unrolled.log", test::Utf16(whole));
  fs::create_directory(dir.Path("set"));
  // The plain name holds the newest piece, generation 7, and trace.1.log the oldest, 5. The order
  // of reading has to come from the generation lines: neither run below names the files in the
  // order written.
  std::string a = dir.Write("set/trace.log", test::Utf16(generation(7) + whole.substr(cut2)));
  std::string b = dir.Write("set/trace.2.log", test::Utf16(generation(6) + whole.substr(cut1, cut2 - cut1)));
  std::string c = dir.Write("set/trace.1.log", test::Utf16(generation(5) + whole.substr(0, cut1)));

  Outcome one = Qxtrace(dir, "summary --json " + unrolled);
  Outcome set = Qxtrace(dir, "summary --json -j 3 " + c + " " + a + " " + b);
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(set.status, 0) << set.err;
  nlohmann::json x = nlohmann::json::parse(one.out), y = nlohmann::json::parse(set.out);
  // Where a request stands differs: the set's name, and its line numbers
  // count on through the files, whose generation lines are lines too.
  std::function<void(nlohmann::json&)> unplace = [&](nlohmann::json& j) {
    // Objects lose their place keys, then objects and arrays alike are gone through to any depth.
    // It is a std::function because a lambda held in auto could not call itself by name.
    if (j.is_object()) {
      j.erase("file");
      j.erase("line");
      j.erase("first_line");
    }
    if (j.is_structured()) {
      for (auto& v : j) unplace(v);
    }
  };
  unplace(x);
  unplace(y);
  // The files table is left out, since one log and a set of three are meant to differ there; it is
  // checked on its own below.
  for (const char* table : {"totals", "kinds", "statements", "errors", "patterns", "connections", "damage"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(y[table], x[table]);
  }
  // Parsed afresh, because unplace has already taken every "file" key out of y.
  nlohmann::json files = nlohmann::json::parse(set.out)["files"];
  ASSERT_EQ(files.size(), 1u);
  // The set goes by the name of its newest file, and its parts are listed from the oldest to the
  // newest.
  EXPECT_EQ(files[0]["file"], a);
  EXPECT_EQ(files[0]["parts"], nlohmann::json({c, b, a}));

  Outcome text = Qxtrace(dir, "summary " + a + " " + b + " " + c);
  EXPECT_NE(text.out.find(a + " is a rolled set of 3 files, read in the order written: " + c + " " + b + " " + a),
            std::string::npos)
      << text.out;
}

}  // namespace
}  // namespace qxtrace
