// ship and summary --from against ClickHouse servers of the tests' own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ClickHouseServer.h"
#include "LogFixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qxtrace {
namespace {

using test::Outcome;
using test::Slurp;

// A log of connections A and B (and C when `third`): statements with
// fetches, affected rows, errors and commits; `n` rounds, `tag` varies the
// texts so that logs differ.
std::string Workload(int n, const std::string& tag = "t", bool third = false, const std::string& time = "03:11") {
  std::string text = test::Banner("12/24/2026", time + ":00");
  test::LogBuilder w;
  w.Line("A", "CONNECT TO TRACE ODBC:").Timed("A", "LOGID=ann", 1000);
  // Every connection opens with its own banner, as the module writes it.
  w.Raw(text).Line("B", "CONNECT TO TRACE ODBC:").Timed("B", "USERID=bob", 2000);
  if (third) w.Raw(text).Line("C", "CONNECT TO TRACE ODBC:").Timed("C", "LOGID=cy", 1500);
  for (int i = 0; i < n; ++i) {
    w.Statement("A", "PREPARE", "select * from " + tag + " where id = " + std::to_string(i), 100 + i % 37);
    w.Timed("A", "EXECUTE:", 200 + (i * 7) % 101);
    w.Timed("A", "FETCH NEXT:", 10).Line("A", "\tID=" + std::to_string(i));
    w.Timed("A", "FETCH NEXT:", 5).Line("A", "*** DBI_FETCHEND *** ");
    w.Statement("B", "EXECUTE", "insert into " + tag + " values (" + std::to_string(i) + ", 'a')", 400 + i % 13);
    w.Timed("B", "GET AFFECTED ROWS:", 3).Line("B", "^ 1 Rows Affected ");
    if (third && i % 3 == 0) w.Statement("C", "EXECUTE", "update " + tag + " set x = " + std::to_string(i), 900 + i % 50);
    if (i % 7 == 0) {
      w.Statement("A", "PREPARE", "select * from nowhere", 70);
      w.Line("A", "*** ERROR -1 ***(rc 1) : no such table: nowhere");
      w.Timed("A", "ROLLBACK:", 10);
    }
    if (i % 11 == 0) w.Timed("B", "COMMIT:", 50 + i % 5);
  }
  // The builder starts with its own banner; ours carries the time asked for.
  std::string body = w.Text().substr(test::Banner().size());
  return test::Utf16(text + body);
}

// A log (of Workload) as a file of a rolled set: its generation line after
// the byte-order mark.
std::string Rolled(int generation, const std::string& log) {
  std::string gen = "\r\n/*QXTRA generation=" + std::to_string(generation) + " begun=2026-12-24T03:1" +
                    std::to_string(generation) + ":00.123456Z*/";
  return log.substr(0, 2) + test::Utf16(gen, false) + log.substr(2);
}

// An HTTP server of another kind on a loopback port: every request gets
// 200 and a page, as a web server or a proxy's welcome page answers.
class OtherHttpServer {
 public:
  OtherHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] {
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        // The request's head, then as many bytes as it says its body has.
        std::string in;
        char buf[4096];
        size_t head = std::string::npos, want = 0;
        for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) {
          in.append(buf, static_cast<size_t>(n));
          if (head == std::string::npos && (head = in.find("\r\n\r\n")) != std::string::npos) {
            size_t at = in.find("Content-Length: ");
            want = head + 4 + (at < head ? std::stoul(in.substr(at + 16)) : 0);
          }
          if (head != std::string::npos && in.size() >= want) break;
        }
        const std::string page = "<html><body>Welcome</body></html>\n";
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~OtherHttpServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class Ship : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::ClickHouseServer::Available()) return;
    server_ = new test::ClickHouseServer;
    // A server that does not start fails each test in SetUp: a failure of
    // the suite's setup would have every test reported as skipped.
    if (!server_->Start("", &start_failure_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!test::ClickHouseServer::Available()) GTEST_SKIP() << "clickhouse-server is not installed (scripts/setup.sh)";
    ASSERT_NE(server_, nullptr) << start_failure_;
    static int n = 0;
    db_ = "ship" + std::to_string(getpid()) + "_" + std::to_string(++n);
  }

  Outcome Qx(const std::string& args, const std::string& env = "") { return test::Qxtrace(dir_, args, "/dev/null", env, true); }
  // Starts qxtrace in the background; its pid.
  pid_t Spawn(const std::string& args, const std::string& env = "") {
    std::string cmd = "cd '" + dir_.Path("") + "' && " + env + " exec " + QXTRACE_EXE + " " + args + " >>" +
                      dir_.Path("bg.out") + " 2>>" + dir_.Path("bg.err") + " </dev/null";
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string ShipArgs(const std::string& logs, const std::string& more = "", test::ClickHouseServer* to = nullptr) {
    return "ship --to " + (to ? to : server_)->Url() + " --database " + db_ + " --host alpha --state state.json --settle 0 " +
           more + " " + logs;
  }
  json Local(const std::string& args) {
    Outcome o = Qx("summary --json " + args);
    EXPECT_EQ(o.status, 0) << o.err;
    return json::parse(o.out.empty() ? "{}" : o.out);
  }
  json Remote(const std::string& args = "", test::ClickHouseServer* from = nullptr) {
    Outcome o = Qx("summary --json --from " + (from ? from : server_)->Url() + " --database " + db_ + " " + args);
    EXPECT_EQ(o.status, 0) << o.err;
    return json::parse(o.out.empty() ? "{}" : o.out);
  }
  uint64_t Count(const std::string& what = "count()", test::ClickHouseServer* s = nullptr) {
    std::string v = (s ? s : server_)->Query("SELECT " + what + " FROM " + db_ + ".requests");
    return v.empty() ? 0 : std::stoull(v);
  }
  // Every request once: as many rows as distinct requests, and as many as
  // the local summary counts.
  void ExpectOnce(uint64_t local_requests, test::ClickHouseServer* s = nullptr) {
    EXPECT_EQ(Count("count()", s), local_requests);
    EXPECT_EQ(Count("uniqExact(host, log_id, offset)", s), local_requests);
  }

  static test::ClickHouseServer* server_;
  static std::string start_failure_;
  std::string db_;
  test::TempDir dir_;
};
test::ClickHouseServer* Ship::server_ = nullptr;
std::string Ship::start_failure_;

double R3(const json& v) { return std::round(v.get<double>() * 1000.0) / 1000.0; }

// The shipped summary says what the local one says: counts, sums and errors
// exactly, percentiles by the same definition.
void ExpectAgree(const json& local, const json& remote) {
  ASSERT_TRUE(local.contains("totals") && remote.contains("totals"));
  for (const char* k : {"requests", "errors", "timed_requests"}) EXPECT_EQ(remote["totals"][k], local["totals"][k]) << k;
  EXPECT_EQ(R3(remote["totals"]["driver_ms"]), R3(local["totals"]["driver_ms"]));

  auto by = [](const json& a, auto key) {
    std::map<std::string, json> m;
    for (const auto& e : a) m[key(e)] = e;
    return m;
  };
  auto kind_key = [](const json& e) { return e["kind"].get<std::string>() + "|" + e["dbi"].get<std::string>(); };
  auto fp_key = [](const json& e) { return e["fingerprint"].get<std::string>(); };
  auto err_key = [](const json& e) {
    return std::to_string(e["rc"].get<int>()) + "|" + std::to_string(e["db_error"].get<int>()) + "|" +
           e["message"].get<std::string>();
  };
  auto compare_times = [](const json& l, const json& r, const std::string& what) {
    EXPECT_EQ(r["count"], l["count"]) << what;
    EXPECT_EQ(r["errors"], l["errors"]) << what;
    EXPECT_EQ(r["timed"], l["timed"]) << what;
    EXPECT_EQ(R3(r["total_ms"]), R3(l["total_ms"])) << what;
    for (const char* p : {"p50_ms", "p95_ms", "p99_ms", "max_ms"}) EXPECT_DOUBLE_EQ(r[p], l[p]) << what << " " << p;
  };
  auto lk = by(local["kinds"], kind_key), rk = by(remote["kinds"], kind_key);
  ASSERT_EQ(rk.size(), lk.size());
  for (const auto& [k, l] : lk) {
    ASSERT_EQ(rk.count(k), 1u) << k;
    compare_times(l, rk[k], k);
  }
  auto ls = by(local["statements"], fp_key), rs = by(remote["statements"], fp_key);
  ASSERT_EQ(rs.size(), ls.size());
  for (const auto& [k, l] : ls) {
    ASSERT_EQ(rs.count(k), 1u) << k;
    compare_times(l, rs[k], k);
    EXPECT_EQ(rs[k]["rows"], l["rows"]) << k;
  }
  auto le = by(local["errors"], err_key), re = by(remote["errors"], err_key);
  ASSERT_EQ(re.size(), le.size());
  for (const auto& [k, l] : le) EXPECT_EQ(re[k]["count"], l["count"]) << k;
  uint64_t lc = 0, rc = 0;
  for (const auto& c : local["connections"]) lc += c["requests"].get<uint64_t>();
  for (const auto& c : remote["connections"]) rc += c["requests"].get<uint64_t>();
  EXPECT_EQ(rc, lc);
}

TEST_F(Ship, SummaryFromAgreesWithTheLocalSummary) {
  dir_.Write("one.log", Workload(60, "t", true));
  dir_.Write("two.log", Workload(25, "u", false, "05:40"));
  Outcome o = Qx(ShipArgs("one.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("one.log: "), std::string::npos) << o.out;
  o = Qx("ship --to " + server_->Url() + " --database " + db_ + " --host beta --state beta.json --settle 0 two.log");
  ASSERT_EQ(o.status, 0) << o.err;

  ExpectAgree(Local("one.log two.log"), Remote());
  // The filters apply on both sides alike.
  for (const std::string f : {"--errors", "--connection A", "--connection '(000000000000000B): '", "--kind PREPARE",
                              "--kind \"get affected rows\"", "--min-ms 0.3", "--min-ms 0.3 --kind EXECUTE"}) {
    SCOPED_TRACE(f);
    ExpectAgree(Local("one.log two.log " + f), Remote(f));
  }
  // A machine, and the time the requests began (the banners are UTC).
  ExpectAgree(Local("two.log"), Remote("--host beta"));
  ExpectAgree(Local("one.log"), Remote("--host alpha"));
  ExpectAgree(Local("two.log"), Remote("--since \"2026-12-24 05:00\""));
  ExpectAgree(Local("one.log"), Remote("--until \"2026-12-24 05:00\""));
  EXPECT_EQ(Remote("--since 2026-12-25")["totals"]["requests"], 0);
  // Filters that keep nothing are said on stderr, as for logs.
  for (const std::string f : {"--since 2026-12-25", "--kind COMIT", "--host nobody"}) {
    Outcome none = Qx("summary --from " + server_->Url() + " --database " + db_ + " " + f);
    EXPECT_EQ(none.status, 0) << f;
    EXPECT_EQ(none.err, "qxtrace: the filters keep none of the shipped requests\n") << f;
  }
  EXPECT_EQ(Qx("summary --from " + server_->Url() + " --database " + db_ + " --kind COMMIT").err, "");

  // Every column of `requests --format csv` is in the row.
  std::string row = server_->Query("SELECT file, connection, session, seq, kind, text, driver_ms, total_ms, rc, "
                                   "db_error, message, rows, start_ms, line FROM (SELECT log_file AS file, * FROM " +
                                   db_ + ".requests) WHERE error = 1 ORDER BY host, log_id, offset LIMIT 1 FORMAT CSV");
  EXPECT_EQ(row.substr(0, row.find(",\"select")),
            "\"one.log\",\"000000000000000A\",1,6,\"PREPARE\"") << row;
  EXPECT_NE(row.find("\"no such table: nowhere\""), std::string::npos) << row;
  // Start times: the banner's date and time plus the place on the
  // connection's cumulative time.
  EXPECT_EQ(server_->Query("SELECT toString(min(start_time)), any(time_source) FROM " + db_ +
                           ".requests WHERE host = 'beta' AND connection = '000000000000000A' FORMAT TSV"),
            "2026-12-24 05:40:00\tbanner\n");

  Outcome text = Qx("summary --from " + server_->Url() + " --database " + db_);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("select * from t where id = ?"), std::string::npos) << text.out;

  // A log without timing: its times are unknown ("-"), as the local summary shows them, not 0.
  dir_.Write("three.log", test::Utf16(test::Banner() + "\r\n" + test::P("D") + "PREPARE:" + "\r\n" +
                                      test::P("D") + "select 1" + "\r\n" + test::P("D") + "COMMIT:"));
  o = Qx("ship --to " + server_->Url() + " --database " + db_ + " --host gamma --state gamma.json --settle 0 three.log");
  ASSERT_EQ(o.status, 0) << o.err;
  text = Qx("summary --from " + server_->Url() + " --database " + db_ + " --host gamma");
  EXPECT_EQ(text.status, 0) << text.err;
  for (const char* shown : {"driver time: - ms (0 of them timed)", "three.log         1         2       0          -\n",
                            "PREPARE      1       0         -     -    -    -    -    -\n",
                            "select ?         1       0         -     -    -    -     0\n"}) {
    EXPECT_NE(text.out.find(shown), std::string::npos) << shown << "\n" << text.out;
  }
}

TEST_F(Ship, IncrementalRunsShipEveryRequestOnce) {
  std::string full = Workload(40);
  // A log still being written: it ends inside the first line of a request,
  // then inside a statement's text (before the request's timing).
  size_t title = full.find(test::Utf16(test::P("A") + "PREPARE:", false), full.size() / 4);
  size_t text = full.find(test::Utf16("select * from t where id = 20", false));
  ASSERT_NE(title, std::string::npos);
  ASSERT_NE(text, std::string::npos);
  Outcome o;
  for (size_t cut : {title + 30, text + 10}) {
    dir_.Write("app.log", full.substr(0, cut));
    o = Qx(ShipArgs("app.log"));
    ASSERT_EQ(o.status, 0) << o.err;
    // Each connection's last request waits for the connection to move on.
    EXPECT_LE(Count(), Local("app.log")["totals"]["requests"].get<uint64_t>());
    EXPECT_NE(o.out.find("waiting for their end"), std::string::npos);
  }

  dir_.Write("app.log", full);
  o = Qx(ShipArgs("app.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  ExpectOnce(Local("app.log")["totals"]["requests"]);
  o = Qx(ShipArgs("app.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  ExpectOnce(Local("app.log")["totals"]["requests"]);
  ExpectAgree(Local("app.log"), Remote());

  // Replaced by another log of the same name: both count.
  uint64_t before = Count();
  fs::rename(dir_.Path("app.log"), dir_.Path("old.log"));
  dir_.Write("app.log", Workload(15, "v", false, "07:00"));
  o = Qx(ShipArgs("app.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Count(), before + Local("app.log")["totals"]["requests"].get<uint64_t>());
  ExpectAgree(Local("old.log app.log"), Remote());

  // Cut shorter, then written on: what was shipped stays, what is written
  // after ship has seen the cut goes.
  std::string replaced = Slurp(dir_.Path("app.log"));
  size_t keep = replaced.find(test::Utf16("select * from v where id = 9", false));
  ASSERT_NE(keep, std::string::npos);
  keep -= test::Utf16("\r\n" + test::P("A") + "PREPARE:", false).size();
  dir_.Write("app.log", replaced.substr(0, keep));
  uint64_t shipped = Count();
  uint64_t cut_prefix = Local("app.log")["totals"]["requests"];
  o = Qx(ShipArgs("app.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("shorter than when it was shipped"), std::string::npos) << o.err;
  EXPECT_EQ(Count(), shipped);
  std::string more = Workload(5, "w");
  dir_.Write("app.log", replaced.substr(0, keep) + more.substr(2 + 2 * test::Banner().size()));
  o = Qx(ShipArgs("app.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  uint64_t now = Local("app.log")["totals"]["requests"];
  EXPECT_EQ(Count(), shipped + (now - cut_prefix));
  EXPECT_EQ(Count("uniqExact(host, log_id, offset)"), Count());
}

// A log cut shorter whose first 64 KiB are still there, then written on
// with what it held before the cut: the new requests lie at the places of
// rows already shipped, and still go, under a log id of their own.
TEST_F(Ship, ACutLogWhoseHeadStaysGoesOnUnderANewId) {
  std::string full = Workload(300);
  size_t cut = full.find(test::Utf16("\r\n" + test::P("A") + "PREPARE:\r\n" + test::P("A") + "select * from t where id = 250", false));
  ASSERT_NE(cut, std::string::npos);
  ASSERT_GT(cut, 64u << 10);
  dir_.Write("app.log", full);
  ASSERT_EQ(Qx(ShipArgs("app.log")).status, 0);
  uint64_t shipped = Count();
  dir_.Write("app.log", full.substr(0, cut));
  Outcome o = Qx(ShipArgs("app.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("shorter than when it was shipped"), std::string::npos) << o.err;
  uint64_t kept = Local("app.log")["totals"]["requests"];
  dir_.Write("app.log", full);
  ASSERT_EQ(Qx(ShipArgs("app.log")).status, 0);
  ASSERT_EQ(Qx(ShipArgs("app.log")).status, 0);
  EXPECT_EQ(Count(), shipped + (shipped - kept));
  EXPECT_EQ(Count("uniqExact(host, log_id, offset)"), Count());
  EXPECT_EQ(Count("uniqExact(log_id)"), 2u);
}

// A group of more distinct long times than the summary keeps exactly folds
// into 1% buckets on both sides alike.
TEST_F(Ship, PercentilesAgreeWhereTheSummaryFolds) {
  test::LogBuilder b;
  b.Line("A", "CONNECT TO TRACE ODBC:").Timed("A", "LOGID=ann", 1000);
  for (int i = 0; i < 17000; ++i) b.Timed("A", "COMMIT:", 5000 + (i * 7919) % 17000);
  dir_.Write("slow.log", test::Utf16(b.Text()));
  ASSERT_EQ(Qx(ShipArgs("slow.log")).status, 0);
  json local = Local("slow.log"), remote = Remote();
  ExpectAgree(local, remote);
  for (const json* j : {&local, &remote}) {
    for (const auto& k : (*j)["kinds"]) {
      if (k["kind"] == "COMMIT") EXPECT_EQ(k.value("percentiles_exact", true), false);
    }
  }
}

// Where the log writes the time of day, that is the request's start time;
// else its banner's time plus its place on the cumulative time.
TEST_F(Ship, StartTimeFromTheTimeOfDayStampElseTheBanner) {
  test::LogBuilder b;
  b.Line("A", "[2026-12-25T01:47:12.345678Z] CONNECT TO TRACE ODBC:").Timed("A", "LOGID=ann", 1000);
  b.Line("A", "[2026-12-25T01:47:13.000250Z] PREPARE:").Timed("A", "select 1", 250);
  b.Raw(test::Banner()).Line("B", "CONNECT TO TRACE ODBC:").Timed("B", "LOGID=bob", 2000);
  b.Statement("B", "PREPARE", "select 2", 300);
  dir_.Write("stamped.log", test::Utf16(b.Text()));
  ASSERT_EQ(Qx(ShipArgs("stamped.log")).status, 0);
  EXPECT_EQ(server_->Query("SELECT connection, seq, toString(start_time), start_time_us, time_source FROM " + db_ +
                           ".requests ORDER BY offset FORMAT TSV"),
            "000000000000000A\t1\t2026-12-25 01:47:12\t345678\tstamp\n"
            "000000000000000A\t2\t2026-12-25 01:47:13\t250\tstamp\n"
            "000000000000000B\t1\t2026-12-24 03:11:00\t0\tbanner\n"
            "000000000000000B\t2\t2026-12-24 03:11:00\t2000\tbanner\n")
      << "B's banner says 12/24/2026 03:11; its PREPARE lies 2 ms into its cumulative time";
}

// A rolled set: each file begins with its generation line; the state knows
// a file by its head, whatever its name is now.
TEST_F(Ship, RolledFilesAreFollowedByTheirHeadsNotTheirNames) {
  auto rolled = [](int generation, const std::string& tag) { return Rolled(generation, Workload(20, tag)); };
  dir_.Write("app.log", rolled(1, "g"));
  ASSERT_EQ(Qx(ShipArgs("app.log")).status, 0);
  // The roll: the active file moves aside, a new one takes the name.
  fs::rename(dir_.Path("app.log"), dir_.Path("app.1.log"));
  dir_.Write("app.log", rolled(2, "h"));
  Outcome o = Qx(ShipArgs("app.1.log app.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  ExpectOnce(Local("app.1.log app.log")["totals"]["requests"]);
  EXPECT_EQ(server_->Query("SELECT arraySort(groupUniqArray(log_generation)) FROM " + db_ + ".requests FORMAT TSV"),
            "[1,2]\n");
}

// A roll between a request's statement and its timing: the request begins
// in one file and ends on a fresh line at the start of the next. Once with
// the roll between two runs (the first run sees the request without its
// end), once with both files new to one run.
TEST_F(Ship, ARequestThatARollSplitsShipsOnce) {
  test::LogBuilder b;
  b.Line("A", "CONNECT TO TRACE ODBC:").Timed("A", "LOGID=ann", 1000);
  b.Raw(test::Banner()).Line("B", "CONNECT TO TRACE ODBC:").Timed("B", "USERID=bob", 2000);
  auto work = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      b.Statement("A", "PREPARE", "select * from t where id = " + std::to_string(i), 100 + i);
      b.Timed("A", "EXECUTE:", 200 + i);
      b.Statement("B", "EXECUTE", "insert into t values (" + std::to_string(i) + ")", 300 + i);
      b.Timed("B", "GET AFFECTED ROWS:", 3).Line("B", "^ 1 Rows Affected ");
    }
  };
  std::vector<size_t> cuts{0};
  work(0, 5);
  b.Line("A", "PREPARE:").Line("A", "select * from t where id = 99");
  cuts.push_back(b.Text().size());
  b.Timed("A", "", 150).Timed("A", "EXECUTE:", 250);
  work(5, 10);
  cuts.push_back(b.Text().size());
  work(10, 12);
  b.Line("B", "EXECUTE:").Line("B", "insert into t values (99)");
  cuts.push_back(b.Text().size());
  b.Timed("B", "", 350).Timed("B", "GET AFFECTED ROWS:", 3).Line("B", "^ 1 Rows Affected ");
  work(12, 15);
  cuts.push_back(b.Text().size());
  auto file = [&](size_t generation) {
    return test::Utf16("\r\n/*QXTRA generation=" + std::to_string(generation) + " begun=2026-12-24T03:1" +
                       std::to_string(generation) + ":00.123456Z*/" +
                       b.Text().substr(cuts[generation - 1], cuts[generation] - cuts[generation - 1]));
  };
  // What a roll does: the active file moves aside, a new one takes its name.
  auto roll = [&](const std::string& aside, size_t generation) {
    fs::rename(dir_.Path("app.log"), dir_.Path(aside));
    dir_.Write("app.log", file(generation));
  };
  auto expect_all = [&](const std::string& logs) {
    json local = Local(logs);
    ExpectAgree(local, Remote());
    ExpectOnce(local["totals"]["requests"]);
    return local;
  };
  dir_.Write("whole.log", test::Utf16(b.Text()));

  dir_.Write("app.log", file(1));
  Outcome o = Qx(ShipArgs("app.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("1 waiting for their end"), std::string::npos) << o.out;

  roll("app.1.log", 2);
  o = Qx(ShipArgs("app.1.log app.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.find("skipped as damage"), std::string::npos) << o.out;
  expect_all("app.1.log app.log");

  // Two rolls before the next run; the oldest file has nothing new.
  roll("app.2.log", 3);
  roll("app.3.log", 4);
  o = Qx(ShipArgs("app.log app.3.log app.2.log app.1.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.find("skipped as damage"), std::string::npos) << o.out;
  json all = expect_all("app.1.log app.2.log app.3.log app.log");
  EXPECT_EQ(all["totals"], Local("whole.log")["totals"]) << "the set reads as the log it was written as";
  // Each row is known by the file it begins in; a session's banner gives
  // the start times of its requests in the files after it.
  EXPECT_EQ(server_->Query("SELECT groupUniqArray(time_source), uniqExact(log_id), "
                           "countIf(text = 'select * from t where id = 99' AND log_generation = 1) FROM " +
                           db_ + ".requests FORMAT TSV"),
            "['banner']\t4\t1\n");
  ASSERT_EQ(Qx(ShipArgs("app.log app.3.log app.2.log app.1.log")).status, 0);
  ExpectOnce(Local("whole.log")["totals"]["requests"]);
}

TEST_F(Ship, KilledAtAnyPointEveryRequestCountsOnce) {
  dir_.Write("big.log", Workload(6000, "k", true));
  uint64_t requests = Local("big.log")["totals"]["requests"];
  const std::string args = ShipArgs("big.log", "--batch-rows 700");
  // Killed after an insert, before its checkpoint: the window a timed kill
  // rarely hits.
  for (int n : {1, 3}) {
    pid_t p = Spawn(args, "QXTRACE_SHIP_DIE_AFTER_INSERTS=" + std::to_string(n));
    EXPECT_EQ(Wait(p), 128 + SIGKILL);
  }
  EXPECT_GT(Count(), 0u);
  // Killed at moments along the way (QXTRACE_SHIP_KILLS sets how many: the
  // long run of tools/qxtrace/bench/ship-kills.sh).
  const char* kills = std::getenv("QXTRACE_SHIP_KILLS");
  int n = kills ? std::max(1, std::atoi(kills)) : 5;
  for (int i = 0; i < n; ++i) {
    int ms = 30 + (i * 97) % 420;
    pid_t p = Spawn(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    kill(p, SIGKILL);
    Wait(p);
  }
  Outcome o = Qx(args);
  ASSERT_EQ(o.status, 0) << o.err << Slurp(dir_.Path("bg.err"));
  ExpectOnce(requests);
  ExpectAgree(Local("big.log"), Remote());
  // What killed runs left on the server counts in the log's figure too.
  EXPECT_NE(o.out.find(" (" + std::to_string(requests) + " in all)"), std::string::npos) << o.out;
  EXPECT_EQ(json::parse(Slurp(dir_.Path("state.json")))["logs"][0]["requests"], requests);
}

TEST_F(Ship, ServerKilledDuringAnInsert) {
  test::ClickHouseServer own;
  std::string why;
  ASSERT_TRUE(own.Start("", &why)) << why;
  dir_.Write("big.log", Workload(6000, "s", true));
  uint64_t requests = Local("big.log")["totals"]["requests"];
  const std::string args = ShipArgs("big.log", "--batch-rows 500", &own);
  pid_t p = Spawn(args);
  // Once a batch has gone, the server goes down under the next one.
  for (int i = 0; i < 400 && Count("count()", &own) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  own.Kill();
  int status = Wait(p);
  EXPECT_TRUE(status == 0 || status == 3) << status;
  ASSERT_TRUE(own.Start());
  Outcome o = Qx(args);
  ASSERT_EQ(o.status, 0) << o.err;
  ExpectOnce(requests, &own);
  // The network refused: the server away, ship says so and keeps its state.
  own.Stop();
  dir_.Write("big.log", Slurp(dir_.Path("big.log")) + test::Utf16("\r\n" + test::P("A") + "COMMIT: (0.010 MS / 1.000 MS)", false));
  o = Qx(args);
  EXPECT_EQ(o.status, 3);
  EXPECT_NE(o.err.find("cannot reach the ClickHouse server"), std::string::npos) << o.err;
  ASSERT_TRUE(own.Start());
  ASSERT_EQ(Qx(args).status, 0);
  ExpectOnce(Local("big.log")["totals"]["requests"], &own);
}

TEST_F(Ship, FollowPicksUpAppendsAndStopsOnSigtermOrSigint) {
  std::string full = Workload(30);
  size_t half = full.find(test::Utf16("select * from t where id = 15", false));
  dir_.Write("live.log", full.substr(0, half));
  // An archive beside it whose name looks like a rolled file's is not the log's.
  dir_.Write("live.2026122412.log", Workload(3, "x"));
  pid_t p = Spawn("ship --to " + server_->Url() + " --database " + db_ +
                  " --host alpha --state state.json --follow --interval 0.1 --settle 0.3 live.log");
  // The log grows as a live log does, by appends: rewriting it whole would
  // leave it empty for a moment, which ship may meet as it starts.
  auto append = [&](const std::string& bytes) {
    std::ofstream(dir_.Path("live.log"), std::ios::binary | std::ios::app) << bytes;
  };
  append(full.substr(half));
  uint64_t want = Local("live.log")["totals"]["requests"];
  for (int i = 0; i < 200 && Count() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ExpectOnce(want);
  kill(p, SIGTERM);
  EXPECT_EQ(Wait(p), 0) << Slurp(dir_.Path("bg.err"));
  json state = json::parse(Slurp(dir_.Path("state.json")));
  EXPECT_EQ(state["logs"][0]["requests"], want);
  EXPECT_EQ(state["running"], false);

  // SIGINT too; what the log gains meanwhile goes.
  p = Spawn("ship --to " + server_->Url() + " --database " + db_ +
            " --host alpha --state state.json --follow --interval 0.1 --settle 0.3 live.log");
  append(Workload(5, "z").substr(2 + 2 * test::Banner().size()));
  want = Local("live.log")["totals"]["requests"];
  for (int i = 0; i < 200 && Count() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(p, SIGINT);
  EXPECT_EQ(Wait(p), 0) << Slurp(dir_.Path("bg.err"));
  ExpectOnce(want);
}

// A followed log that rolls: the file moved aside gets its rest shipped
// under its numbered name, the new active file goes on, and a rolled file
// removed (more than LogFilesKept) or the active name missing for a moment
// does not end the follow.
TEST_F(Ship, FollowGoesOnOverRolls) {
  auto append = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir_.Path(name), std::ios::binary | std::ios::app) << bytes;
  };
  auto wait_for = [&](uint64_t want) {
    for (int i = 0; i < 200 && Count() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  std::string first = Rolled(1, Workload(30, "r"));
  size_t half = first.find(test::Utf16("select * from r where id = 15", false));
  dir_.Write("app.log", first.substr(0, half));
  // The log is cut inside a request, which the local summary counts (in
  // flight) and ship holds back.
  uint64_t early = Local("app.log")["totals"]["requests"].get<uint64_t>() - 1;
  pid_t p = Spawn("ship --to " + server_->Url() + " --database " + db_ +
                  " --host alpha --state state.json --follow --interval 0.1 --settle 0.3 app.log");
  wait_for(early);
  // The roll: the active file moves aside, what was still to come of it
  // lands there, and a new file takes the name.
  fs::rename(dir_.Path("app.log"), dir_.Path("app.0000000001.log"));
  append("app.0000000001.log", first.substr(half));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  dir_.Write("app.log", Rolled(2, Workload(10, "s", false, "04:00")));
  uint64_t want = Local("app.0000000001.log app.log")["totals"]["requests"];
  wait_for(want);
  ExpectOnce(want);
  // The rolled file removed; the active one grows on.
  fs::remove(dir_.Path("app.0000000001.log"));
  uint64_t before = Local("app.log")["totals"]["requests"];
  append("app.log", test::Utf16("\r\n" + test::P("A") + "COMMIT: (0.010 MS / 9.000 MS)\r\n" + test::P("A") +
                                    "COMMIT: (0.010 MS / 9.010 MS)", false));
  want += Local("app.log")["totals"]["requests"].get<uint64_t>() - before;
  wait_for(want);
  kill(p, SIGTERM);
  EXPECT_EQ(Wait(p), 0) << Slurp(dir_.Path("bg.err"));
  ExpectOnce(want);
}

TEST_F(Ship, TwoShardClusterThroughADistributedTable) {
  test::ClickHouseServer one, two;
  std::string cluster = test::RemoteServers("fleet", {&one, &two});
  std::string why;
  ASSERT_TRUE(one.Start(cluster, &why)) << why;
  ASSERT_TRUE(two.Start(cluster, &why)) << why;
  std::string logs;
  for (int i = 0; i < 6; ++i) {
    std::string name = "m" + std::to_string(i) + ".log";
    dir_.Write(name, Workload(10 + i, "c" + std::to_string(i), i % 2 == 0));
    logs += " " + name;
  }
  Outcome o = Qx(ShipArgs(logs, "--cluster fleet --shard " + one.Url() + " --shard " + two.Url(), &one));
  ASSERT_EQ(o.status, 0) << o.err;
  // Rows on both shards; the figures through the Distributed table are the
  // local summary's.
  uint64_t on_shards = 0;
  for (auto* s : {&one, &two}) {
    uint64_t n = std::stoull("0" + s->Query("SELECT count() FROM " + db_ + ".requests_local"));
    EXPECT_GT(n, 0u);
    on_shards += n;
  }
  EXPECT_EQ(on_shards, Local(logs)["totals"]["requests"].get<uint64_t>()) << o.out;
  ExpectAgree(Local(logs), Remote("", &one));
  ExpectOnce(Local(logs)["totals"]["requests"], &one);
  // The tables exist: shipping again through the cluster's table works
  // unchanged, with nothing new.
  o = Qx(ShipArgs(logs, "", &one));
  ASSERT_EQ(o.status, 0) << o.err;
  ExpectOnce(Local(logs)["totals"]["requests"], &one);
}

TEST_F(Ship, FaultsGiveOneClearMessage) {
  dir_.Write("app.log", Workload(5));
  dir_.Write("creds", "user=qx\npassword=s3cret\n");
  dir_.Write("badcreds", "user=qx\npassword=wrong\n");
  dir_.Write("narrow", "user=narrow\npassword=n\n");
  std::string down = "http://127.0.0.1:" + std::to_string(test::FreePort());
  std::string tcp = "http://127.0.0.1:" + std::to_string(server_->TcpPort());
  OtherHttpServer web;
  std::string ship = " --database " + db_ + " --state s.json --settle 0 app.log";
  std::string port = std::to_string(server_->HttpPort());
  struct Case {
    std::string args, env;
    int status;
    std::string says;
  } cases[] = {
      {"ship --to " + down + ship, "", 3, "cannot reach the ClickHouse server at " + down},
      {"ship --to " + tcp + ship, "", 3, "does not answer as ClickHouse's HTTP interface"},
      {"ship --to htp://127.0.0.1:1" + ship, "", 2, "the URL htp://127.0.0.1:1 is not ClickHouse's HTTP interface"},
      {"ship --to ftp://127.0.0.1:" + port + ship, "", 2, "give an http:// or https:// URL"},
      {"ship --to ''" + ship, "", 2, "the URL of the ClickHouse server is empty"},
      {"summary --from file:///etc/passwd", "", 2, "give an http:// or https:// URL"},
      {"ship --to " + server_->Url() + ship + " --credentials badcreds", "", 3, "refused the login of user qx"},
      {"ship --to " + server_->Url() + ship, "QXTRACE_CLICKHOUSE_USER=qx QXTRACE_CLICKHOUSE_PASSWORD=wrong", 3,
       "refused the login of user qx"},
      {"ship --to " + server_->Url() + ship + " --credentials narrow", "", 3, "user narrow lacks a right"},
      {"ship --to " + server_->Url() + ship + " --credentials missing", "", 2, "cannot read the credentials file"},
      {"ship --to " + web.Url() + ship, "", 3, "does not answer as ClickHouse's HTTP interface"},
      {"ship --to http://qx:s3cret@127.0.0.1:" + port + ship, "", 2, "the URL of the ClickHouse server carries a login"},
      {"ship --to qx:s3cret@127.0.0.1:" + port + ship, "", 2, "the URL of the ClickHouse server carries a login"},
      {"ship --to " + server_->Url() + ship + " --cluster fleet --shard http://qx:s3cret@127.0.0.1:" + port, "", 2,
       "carries a login"},
      {"ship --to " + server_->Url() + ship + " --host 'caf\xE9'", "", 2, "the machine's name is not UTF-8 text"},
      {"ship --to 'http://127.0.0.1:" + port + "/?user=qx&password=s3cret'" + ship, "", 2, "has a query part"},
      {"ship --to " + server_->Url() + " --database '' --state s2.json app.log", "", 2, "--database needs a name"},
      {"ship --to " + server_->Url() + " --state nowhere/s.json app.log", "", 2,
       "cannot use the state file nowhere/s.json: no folder nowhere"},
      {"ship --to " + server_->Url() + " --database " + db_ + " --state s2.json -", "", 2, "not standard input"},
      {"summary --from " + web.Url(), "", 3, "does not answer as ClickHouse's HTTP interface"},
      {"summary --from http://qx:s3cret@127.0.0.1:" + port, "", 2, "carries a login"},
      {"summary --from " + down, "", 3, "cannot reach the ClickHouse server"},
      {"summary --from " + server_->Url() + " --database nothing_here", "", 3, "has no table nothing_here.requests"},
      {"summary --from " + server_->Url() + " --since yesterday", "", 2, "not a UTC date and time"},
      {"summary --from " + server_->Url() + " --since 2026-02-29", "", 2, "not a UTC date and time"},
      {"summary --from " + server_->Url() + " --until '2026-12-24 13:30junk'", "", 2, "not a UTC date and time"},
      {"summary --from " + server_->Url() + " --until 2200-01-01", "", 2, "not a UTC date and time"},
      // Without --from the server's filters would be ignored, not applied.
      {"summary app.log --since 2026-12-25", "", 2, "--since requires --from"},
      {"summary app.log --host alpha", "", 2, "--host requires --from"},
  };
  for (const Case& c : cases) {
    Outcome o = Qx(c.args, c.env);
    EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << "\n" << o.err;
    if (c.args.rfind("summary app.log", 0) != 0) EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.find("s3cret"), std::string::npos) << "a password shown: " << o.err;
  }
  // With the right login, from a file or the environment, it ships.
  Outcome o = Qx("ship --to " + server_->Url() + ship + " --credentials creds");
  EXPECT_EQ(o.status, 0) << o.err;
  o = Qx("summary --json --from " + server_->Url() + " --database " + db_,
         "QXTRACE_CLICKHOUSE_USER=qx QXTRACE_CLICKHOUSE_PASSWORD=s3cret");
  EXPECT_EQ(o.status, 0) << o.err;

  // A table of another shape is refused, with what differs.
  server_->Query("CREATE DATABASE " + db_ + "x");
  server_->Query("CREATE TABLE " + db_ + "x.requests (host String, log_id String, extra UInt8) ENGINE = Memory");
  o = Qx("ship --to " + server_->Url() + " --database " + db_ + "x --state s3.json app.log");
  EXPECT_EQ(o.status, 3);
  EXPECT_NE(o.err.find("has another shape"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("column log_id is String, not UInt64"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("column extra UInt8 is not one of ours"), std::string::npos) << o.err;

  // A state file that is damaged, or that belongs to other shipping.
  uint64_t shipped = Count();
  dir_.Write("s.json", Slurp(dir_.Path("s.json")).substr(0, 40));
  o = Qx("ship --to " + server_->Url() + ship);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("is damaged or not ship's"), std::string::npos) << o.err;
  dir_.Write("s.json", "not json at all");
  EXPECT_EQ(Qx("ship --to " + server_->Url() + ship).status, 2);
  Qx("ship --to " + server_->Url() + " --database " + db_ + " --state other.json --host zeta --settle 0 app.log");
  o = Qx("ship --to " + server_->Url() + " --database " + db_ + " --state other.json --host alpha app.log");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("belongs to other shipping"), std::string::npos) << o.err;
  EXPECT_EQ(Count(), shipped * 2);  // zeta's rows, and nothing twice

  // Two logs that begin alike cannot be told apart: the second is left out.
  dir_.Write("copy.log", Slurp(dir_.Path("app.log")));
  o = Qx("ship --to " + server_->Url() + " --database " + db_ + " --state s4.json --host kappa --settle 0 app.log copy.log");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("the log copy.log begins byte for byte as another log of this run (app.log)"), std::string::npos)
      << o.err;
  EXPECT_EQ(Count(), shipped * 3);
}

// Quotes, backquotes and backslashes in a database's name, a machine's
// name, a log's name and its texts are data: they reach the server as they
// are and change no statement sent to it. A log's name need not be UTF-8.
TEST_F(Ship, NamesAndTextsWithQuotesAreDataNotSql) {
  auto sh = [](const std::string& v) {  // one word for the shell
    std::string q = "'";
    for (char c : v) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  const std::string db = db_ + "_o`dd'\\";
  const std::string table = "`" + db_ + "_o\\`dd'\\\\`.requests";
  const std::string host = "desk' OR 1=1 --`\\";
  std::string full = Workload(30, "it's`\\");
  size_t half = full.find(test::Utf16("from it's`\\ where id = 15", false));
  ASSERT_NE(half, std::string::npos);
  const std::string ship = "ship --to " + server_->Url() + " --database " + sh(db) + " --host " + sh(host) +
                           " --state odd.json --settle 0 " + sh("caf\xE9's.log");
  // Twice, so that the second run asks the server for this machine's rows.
  for (size_t size : {half, full.size()}) {
    dir_.Write("caf\xE9's.log", full.substr(0, size));
    Outcome o = Qx(ship);
    ASSERT_EQ(o.status, 0) << o.err;
  }
  dir_.Write("plain.log", full);
  json local = Local("plain.log");
  EXPECT_EQ(server_->Query("SELECT count(), uniqExact(offset), any(host), any(log_file) FROM " + table + " FORMAT TSV"),
            std::to_string(local["totals"]["requests"].get<uint64_t>()) + "\t" +
                std::to_string(local["totals"]["requests"].get<uint64_t>()) + "\tdesk\\' OR 1=1 --`\\\\\tcaf\xE9\\'s.log\n");
  EXPECT_EQ(server_->Query("SELECT text FROM " + table + " WHERE seq = 2 AND connection = '000000000000000A' FORMAT TSV"),
            "select * from it\\'s`\\\\ where id = 0\n");
  Outcome o = Qx("summary --json --from " + server_->Url() + " --database " + sh(db) + " --host " + sh(host));
  ASSERT_EQ(o.status, 0) << o.err;
  ExpectAgree(local, json::parse(o.out));
}

// A statement of tens of MB goes whole, and comes back whole as its
// statement's example: the server's answer is larger than a small answer.
TEST_F(Ship, AHugeStatementGoesAndComesBackWhole) {
  std::string sql = "select ";
  for (int i = 0; sql.size() < (65u << 20); ++i) sql += (i ? ",c" : "c") + std::to_string(i);
  sql += " from t";
  test::LogBuilder b;
  b.Line("A", "CONNECT TO TRACE ODBC:").Timed("A", "LOGID=ann", 1000);
  b.Statement("A", "PREPARE", sql, 2000).Timed("A", "EXECUTE:", 300);
  dir_.Write("huge.log", test::Utf16(b.Text()));
  Outcome o = Qx(ShipArgs("huge.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(server_->Query("SELECT max(length(text)) FROM " + db_ + ".requests"), std::to_string(sql.size()) + "\n");
  json remote = Remote();
  ASSERT_EQ(remote["statements"].size(), 1u);
  EXPECT_TRUE(remote["statements"][0]["example"] == sql);
  EXPECT_EQ(remote["totals"]["requests"], 3);
}

// Damage is skipped and counted as the summary counts it; no request of a
// whole part of the log is lost.
TEST_F(Ship, DamagedLogsShipWhatTheSummaryCounts) {
  std::string good = Workload(20);
  std::string nuls(4000, '\0');
  std::string foreign = test::Utf16("\r\nsome other program wrote this line", false);
  size_t mid = good.find(test::Utf16("select * from t where id = 10", false));
  std::string damaged = good.substr(0, mid) + nuls + foreign + good.substr(mid) +
                        test::Utf16("\r\n" + test::P("A") + "PREPARE:\r\n" + test::P("A") + "select 1 (0.1", false);
  dir_.Write("damaged.log", damaged);
  Outcome o = Qx(ShipArgs("damaged.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("skipped as damage"), std::string::npos) << o.out;
  json local = Local("damaged.log");
  EXPECT_GT(local["damage"]["nul_runs"].get<uint64_t>(), 0u);
  // The request in flight at the end goes once it has returned.
  uint64_t in_flight = 0;
  for (const auto& c : local["connections"]) in_flight += c["in_flight"].size();
  EXPECT_EQ(in_flight, 1u);
  ExpectOnce(local["totals"]["requests"].get<uint64_t>() - in_flight);
  dir_.Write("damaged.log", damaged + test::Utf16("00 MS / 99.000 MS)", false));
  o = Qx(ShipArgs("damaged.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  local = Local("damaged.log");
  ExpectOnce(local["totals"]["requests"]);
  ExpectAgree(local, Remote());
}

// Logs that the module wrote: qxrun through the trace under Wine, two
// processes on one log, several connections.
class ModuleShip : public Ship {
 protected:
  void SetUp() override {
    Ship::SetUp();
    if (IsSkipped()) return;
    build_ = test::CrossBuildWithQxrun();
    if (build_.empty()) GTEST_SKIP() << "QX_BUILD does not name a cross build with qxrun.exe";
  }
  int Qxrun(const std::string& args) { return test::RunQxrun(build_, dir_, args); }
  std::string build_;
};

TEST_F(ModuleShip, ModuleLogsOfQxrun) {
  auto qxrun = [&](const std::string& args) { return Qxrun(args); };
  const std::string db = "ConnectString='Driver=SQLite3;Database=items.db'";
  dir_.Write("setup.sql", "create table items (id integer, name varchar(20));\n"
                          "insert into items values (1, 'a'), (2, 'b'), (3, 'c');\n");
  ASSERT_EQ(qxrun("--dbms ODBC --dbparm \"" + db + "\" setup.sql"), 0);
  std::string work;
  for (int i = 0; i < 8; ++i) work += "insert into items values (" + std::to_string(10 + i) + ", 'n');\n";
  work += "select * from items;\nupdate items set name = 'z' where id = 1;\nselect * from missing_table;\n";
  dir_.Write("work.sql", work);
  qxrun("--dbms \"TRACE ODBC\" --dbparm \"" + db + "\" --logid ann --log trace.log work.sql");
  qxrun("--dbms \"TRACE ODBC\" --dbparm \"" + db + "\" --logid bob --log trace.log work.sql");
  qxrun("--dbms \"TRACE ODBC\" --dbparm \"" + db + "\" --connections 3 --log many.log work.sql");
  ASSERT_TRUE(fs::exists(dir_.Path("trace.log")) && fs::exists(dir_.Path("many.log")));
  Outcome o = Qx(ShipArgs("trace.log many.log"));
  ASSERT_EQ(o.status, 0) << o.err;
  json local = Local("trace.log many.log");
  EXPECT_GE(local["connections"].size(), 4u);
  EXPECT_GT(local["errors"].size(), 0u);
  ExpectAgree(local, Remote());
  ExpectOnce(local["totals"]["requests"]);
}

// A rolled set that the module wrote with a 64 KB bound, shipped while it
// rolls: between two runs, more files roll, and requests that a roll split
// begin in one file and end in the next.
TEST_F(ModuleShip, ARolledSetOfTheModule) {
  const std::string db = "ConnectString='Driver=SQLite3;Database=items.db'";
  dir_.Write("setup.sql", "create table items (id integer, name varchar(20));\n");
  ASSERT_EQ(Qxrun("--dbms ODBC --dbparm \"" + db + "\" setup.sql"), 0);
  dir_.Write("trace.ini", "[DBTrace]\r\nLogFileName=roll.log\r\nShowDialog=0\r\nShowDBINames=1\r\nTiming=1\r\n"
                          "SumTiming=1\r\nMaxLogSizeKB=64\r\nLogFilesKept=100\r\n");
  std::string work;
  for (int i = 0; i < 400; ++i) work += "insert into items values (" + std::to_string(i) + ", 'n');\nselect * from items where id = " + std::to_string(i) + ";\n";
  dir_.Write("work.sql", work);
  auto set = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.Path(""))) {
      std::string name = e.path().filename().string();
      if (name.rfind("roll", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // Whether a roll splits a request depends on where the bound falls among
  // the writes, which moves with the timings' lengths: runs go on (each
  // shipping the grown set again) until one did, which a run does about
  // every other time.
  bool split = false;
  for (int round = 0; round < 10 && !split; ++round) {
    ASSERT_EQ(Qxrun("--dbms \"TRACE ODBC\" --dbparm \"" + db + "\" --profile trace.ini work.sql"), 0);
    std::vector<std::string> files = set();
    ASSERT_GE(files.size(), 2u * (round + 1)) << "the log rolled";
    std::string logs;
    for (const auto& f : files) logs += f + " ";
    Outcome o = Qx(ShipArgs(logs));
    ASSERT_EQ(o.status, 0) << o.err;
    json local = Local(logs);
    EXPECT_EQ(local["files"].size(), 1u) << "one log";
    ExpectAgree(local, Remote());
    ExpectOnce(local["totals"]["requests"]);
    // Each file read alone reads a request that a roll split otherwise.
    uint64_t apart = 0;
    for (const auto& name : files) apart += Local(name)["totals"]["requests"].get<uint64_t>();
    split = apart != local["totals"]["requests"].get<uint64_t>();
  }
  EXPECT_TRUE(split) << "no request split by a roll in ten runs";
}

}  // namespace
}  // namespace qxtrace
