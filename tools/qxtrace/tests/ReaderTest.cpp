// Reading logs into requests: every line kind of the trace, several
// connections interleaved, the two forms of a continued line, the timing
// forms, the encodings, and parallel reading by chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "LogFixture.h"
#include "analysis/Summary.h"

namespace qxtrace {
namespace {

using test::Banner;
using test::P;

std::vector<std::string> Kinds(const test::Collected& c) {
  std::vector<std::string> k;
  for (const auto& r : c.requests) k.push_back(r.kind);
  return k;
}

TEST(Reader, GoldenLogOfTheModule) {
  test::Collected c = test::ReadText(test::GoldenLogText());
  ASSERT_EQ(c.files.size(), 1u);
  EXPECT_EQ(c.files[0].damage.Total(), 0u);
  const std::vector<std::string> want = {
      "CONNECT", "PREPARE", "DESCRIBE", "FETCH NEXT", "FETCH NEXT", "FETCH NEXT", "EXECUTE", "GET AFFECTED ROWS",
      "EXECUTE REMOTE PROCEDURE", "BLOB READ", "BLOB UPDATE", "PREPARE", "DBPARM CHANGED", "DBPARM CHANGED",
      "PREPARE", "GET NUMBER OF COLUMNS SELECTED", "BIND SELECT OUTPUT BUFFER (Orvic)", "FETCH NEXT", "COMMIT",
      "DISCONNECT", "SHUTDOWN DATABASE INTERFACE"};
  ASSERT_EQ(Kinds(c), want);
  const auto& r = c.requests;
  EXPECT_EQ(r[0].text, "TRACE MOCK");
  EXPECT_EQ(r[0].dbi, "DBI_CONNECT");
  ASSERT_EQ(c.connections.size(), 1u);
  EXPECT_EQ(c.connections[0].connection, "00000000DEADBEEF");
  EXPECT_EQ(c.connections[0].dbms, "TRACE MOCK");
  EXPECT_EQ(c.connections[0].login, "ann");
  EXPECT_EQ(c.connections[0].database, "sales");
  EXPECT_EQ(c.connections[0].dbparm, "ConnectString='DSN=sales;UID=ann;PWD=<******>',DisableBind=0");
  EXPECT_EQ(r[1].text, "SELECT * FROM EMP WHERE ID > 0");
  EXPECT_TRUE(r[1].statement);
  EXPECT_EQ(r[1].dbi, "DBI_PREPARE");
  EXPECT_EQ((std::vector<int64_t>{r[3].rows, r[4].rows, r[5].rows}), (std::vector<int64_t>{1, 1, 0}));
  EXPECT_EQ(r[5].rc, 1);
  EXPECT_FALSE(r[5].error);
  EXPECT_EQ(r[6].text, "UPDATE EMP SET NAME = 'x' WHERE ID = 42");
  EXPECT_EQ(r[6].dbi, "DBI_RUNTIME_EXECUTE");
  EXPECT_EQ(r[7].rows, 3);
  EXPECT_EQ(r[8].text, "sp_price");
  EXPECT_EQ(r[8].dbi, "DBI_RPC_EXECUTE");
  EXPECT_EQ(r[9].text, "COLUMN=PIC TABLE=EMP CLAUSE=WHERE ID=42");
  EXPECT_EQ(r[10].text, "COLUMN=PIC TABLE=EMP CLAUSE=WHERE ID=42 LENGTH=100");
  EXPECT_TRUE(r[11].error);
  EXPECT_EQ(r[11].rc, -1);
  EXPECT_EQ(r[11].db_error, 942);
  EXPECT_EQ(r[11].message, "table or view does not exist");
  // Output switched off: that request shows no time; the banner of output
  // switched on again begins the connection's second session.
  EXPECT_EQ(r[12].text, "QXTrace=0");
  EXPECT_FALSE(r[12].driver_ms.shown);
  EXPECT_EQ(r[12].session, 1);
  EXPECT_EQ(r[13].session, 2);
  EXPECT_EQ(r[13].text, "QXTrace=1,PWD=<******>");
  ASSERT_EQ(c.sessions.size(), 2u);
  EXPECT_EQ(c.sessions[1].session, 2);
  EXPECT_EQ(r[15].columns, 3);
  EXPECT_EQ(r[17].rows, 1);
  // The driver times add up to the last cumulative time, and each request
  // lies where its cumulative time says.
  double sum = 0;
  for (const auto& x : r) {
    if (!x.driver_ms.shown) continue;
    EXPECT_NEAR(x.start_ms, sum, 1e-9) << x.line;
    sum += x.driver_ms.ms;
    EXPECT_NEAR(x.total_ms.ms, sum, 1e-9) << x.line;
  }
  EXPECT_NEAR(sum, 2.5, 1e-9);
  for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].seq, i + 1);
}

TEST(Reader, InterleavedConnectionsAndContinuedLines) {
  const std::string a = P("A"), b = P("B");
  std::string log = Banner() +
                    "\r\n" + a + "CONNECT TO TRACE ODBC:" + "\r\n" + a + "LOGID=ann (1.000 MS / 1.000 MS)" +
                    Banner() +
                    "\r\n" + b + "CONNECT TO TRACE ODBC:" + "\r\n" + b + "USERID=bob (2.000 MS / 2.000 MS)" +
                    // A's statement, its text on two lines; then B's request
                    // interrupts A's line.
                    "\r\n" + a + "PREPARE:" + "\r\n" + a + "select x,\r\n  y from t" +
                    "\r\n" + b + "COMMIT:" +
                    // B's timing continues B's own line; A's goes on a fresh line.
                    " (0.500 MS / 2.500 MS)" +
                    "\r\n" + a + " (0.190 MS / 1.190 MS)" +
                    // A failure whose message holds a line break.
                    "\r\n" + b + "PREPARE:" + "\r\n" + b + "select * from nowhere (0.100 MS / 2.600 MS)" +
                    "\r\n" + b + "*** ERROR -1 ***(rc 1) : no such table:" + "\r\n" + "nowhere" +
                    // A request that showed only its DBI name on a fresh line.
                    "\r\n" + a + "DESCRIBE:" + "\r\n" + a + "(DBI_DESCRIBE) (0.010 MS / 1.200 MS)";
  test::Collected c = test::ReadText(log);
  EXPECT_EQ(c.files[0].damage.Total(), 0u);
  ASSERT_EQ(c.requests.size(), 6u);
  const auto& r = c.requests;
  EXPECT_EQ(r[0].connection, "000000000000000A");
  EXPECT_EQ(r[1].connection, "000000000000000B");
  EXPECT_EQ(r[2].kind, "PREPARE");
  EXPECT_EQ(r[2].connection, "000000000000000A");
  EXPECT_EQ(r[2].seq, 2u);
  EXPECT_EQ(r[2].text, "select x,\r\n  y from t");  // its own line breaks
  EXPECT_EQ(r[3].kind, "COMMIT");
  EXPECT_DOUBLE_EQ(r[3].driver_ms.ms, 0.5);
  EXPECT_DOUBLE_EQ(r[2].driver_ms.ms, 0.19);
  EXPECT_DOUBLE_EQ(r[2].total_ms.ms, 1.19);
  EXPECT_EQ(r[4].message, "no such table:\nnowhere");
  EXPECT_EQ(r[5].kind, "DESCRIBE");
  EXPECT_EQ(r[5].dbi, "DBI_DESCRIBE");
  ASSERT_EQ(c.connections.size(), 2u);
  EXPECT_EQ(c.connections[0].login, "ann");
  EXPECT_EQ(c.connections[1].login, "bob");
  ASSERT_EQ(c.sessions.size(), 2u);
  EXPECT_EQ(c.sessions[1].connection, "000000000000000B");
}

TEST(Reader, FreshLinesOfASharedLog) {
  // After a text longer than one write, the rest of it, the DBI name and the
  // timing each come on a fresh line of the connection when another
  // connection wrote in between.
  const std::string a = P("A"), b = P("B");
  std::string log = Banner() + "\r\n" + a + "PREPARE:" + "\r\n" + a + "select 'aaaa" +
                    "\r\n" + b + "COMMIT: (0.100 MS / 0.100 MS)" +
                    "\r\n" + a + "bbbb' from t" +
                    "\r\n" + b + "COMMIT: (0.100 MS / 0.200 MS)" +
                    "\r\n" + a + "(DBI_PREPARE)" +
                    "\r\n" + b + "COMMIT: (0.100 MS / 0.300 MS)" +
                    "\r\n" + a + " (0.134 MS / 21.649 MS)" +
                    "\r\n" + a + "FETCH NEXT:(DBI_FETCHNEXT) (0.010 MS / 21.659 MS)" + "\r\n" + a + "\tV=xxxx" +
                    "\r\n" + b + "COMMIT: (0.100 MS / 0.400 MS)" +
                    "\r\n" + a + "yyyy" +
                    "\r\n" + a + "COMMIT:(DBI_COMMIT) (0.020 MS / 21.679 MS)";
  test::Collected c = test::ReadText(log);
  EXPECT_EQ(c.files[0].damage.Total(), 0u);
  std::vector<std::string> got;
  for (const auto& r : c.requests) got.push_back(r.connection.substr(15) + " " + r.kind + " " + r.dbi);
  EXPECT_EQ(got, (std::vector<std::string>{"A PREPARE DBI_PREPARE", "B COMMIT ", "B COMMIT ", "B COMMIT ",
                                           "A FETCH NEXT DBI_FETCHNEXT", "B COMMIT ", "A COMMIT DBI_COMMIT"}));
  ASSERT_EQ(c.requests.size(), 7u);
  EXPECT_EQ(c.requests[0].text, "select 'aaaabbbb' from t");
  EXPECT_DOUBLE_EQ(c.requests[0].driver_ms.ms, 0.134);
  EXPECT_DOUBLE_EQ(c.requests[0].total_ms.ms, 21.649);
  EXPECT_EQ(c.requests[4].rows, 1);
}

TEST(Reader, RequestFormsOfTheirOwn) {
  const std::string a = P("A"), d = P("D");
  test::LogBuilder b;
  b.Line("A", "DIALOG CONNECT TO TRACE ODBC:").Line("A", "USERID=u1").Line("A", "LOGID=l1").Line("A", "DATA=db1");
  b.Timed("A", "DBPARM=ConnectString='DSN=x;PWD=<******>'(DBI_DIALOG_CONNECT)", 100);
  b.Line("D", "DUMMY CURSOR CONNECTION :").Timed("D", "LOGID=l1", 10);
  b.Line("A", "PREPARE WITH BIND VARIABLES:").Line("A", "insert into t values (?, ?)");
  b.Line("A", "VCHAR Length=5 ID=p1 *two").Raw("\r\nlines*").Timed("A", "LONG Length=4 ID=p2 ", 20);
  b.Line("A", "VCHAR Length=1 ID=p1 *x*").Timed("A", "VCHAR Length=1 ID=p2 *y*", 30);
  b.Timed("A", "TABLE INFORMATION: TABLE=EMP OWNER=dbo", 40).Timed("A", "COLUMN_INFO: name=ID", 50);
  b.Timed("A", " UNIQUE KEY CHECK: TABLE=EMP OWNER=dbo USER=u1", 60).Line("A", "NO, unique key not found");
  b.Timed("A", "OUTERJOIN_SYNTAX:", 70).Line("A", " SYNTAX=LEFT OUTER JOIN");
  b.Timed("A", "checkpoint reached(DBI_DEBUG_MESSAGE)", 80);
  b.Timed("A", " NEW DBPARM=", 90);
  test::Collected c = test::ReadText(b.Text());
  EXPECT_EQ(c.files[0].damage.Total(), 0u);
  std::vector<std::string> got;
  for (const auto& r : c.requests) got.push_back(r.connection.substr(15) + "|" + r.kind + "|" + r.text);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "A|CONNECT|DIALOG CONNECT TO TRACE ODBC", "D|CONNECT|DUMMY CURSOR CONNECTION",
                     "A|PREPARE WITH BIND VARIABLES|insert into t values (?, ?)", "A|BIND VALUES|",
                     "A|TABLE INFORMATION|TABLE=EMP OWNER=dbo", "A|COLUMN_INFO|name=ID",
                     "A|UNIQUE KEY CHECK|TABLE=EMP OWNER=dbo USER=u1", "A|OUTERJOIN_SYNTAX|",
                     "A||checkpoint reached", "A|DBPARM CHANGED|"}));
  ASSERT_EQ(c.requests.size(), 10u);
  EXPECT_TRUE(c.requests[2].statement);
  EXPECT_DOUBLE_EQ(c.requests[2].driver_ms.ms, 0.02);
  EXPECT_EQ(c.requests[8].dbi, "DBI_DEBUG_MESSAGE");
  ASSERT_GE(c.connections.size(), 2u);
  EXPECT_EQ(c.connections[0].dbms, "TRACE ODBC");
  EXPECT_EQ(c.connections[0].login, "l1");
  EXPECT_EQ(c.connections[0].database, "db1");
  EXPECT_EQ(c.connections[1].dbms, "DUMMY CURSOR CONNECTION");
  double sum = 0;
  for (const auto& r : c.requests) {
    if (r.connection.back() == 'A') sum += r.driver_ms.ms;
  }
  EXPECT_NEAR(sum, 0.54, 1e-9);
}

TEST(Reader, ProcessesWithTheSameBlockAddressGiveNoWrongFigure) {
  // Several processes whose blocks have one address write to one log, each
  // request in two pieces (before and after the driver call) as the sink
  // writes them: the timing continues the request's line when nothing came
  // between, else it goes on a fresh line. Every request that is read must
  // carry its own text, time and rows; what cannot be told apart is counted.
  for (int writers : {1, 2, 4}) {
    SCOPED_TRACE(writers);
    const std::string p = P("CAFE");
    struct Writer {
      int index = 0;
      int64_t total_us = 0;
      bool pre_written = false;
      bool last_was_mine = false;
    };
    std::vector<Writer> w(writers);
    std::string log = Banner();
    uint32_t rnd = 12345;
    auto next = [&rnd] { return rnd = rnd * 1103515245u + 12345u, (rnd >> 16) & 0x7FFF; };
    int done = 0;
    int last_writer = -1;
    while (done < writers) {
      int k = static_cast<int>(next() % writers);
      Writer& x = w[k];
      if (x.index >= 200) continue;
      if (!x.pre_written) {
        log += "\r\n" + p + "PREPARE:" + "\r\n" + p + "select " + std::to_string(k) + ", " +
               std::to_string(x.index) + " from t";
        x.pre_written = true;
      } else {
        int64_t us = (k + 1) * 1000 + x.index;  // says whose request it is
        x.total_us += us;
        char t[80];
        std::snprintf(t, sizeof t, " (%lld.%03lld MS / %lld.%03lld MS)", (long long)(us / 1000),
                      (long long)(us % 1000), (long long)(x.total_us / 1000), (long long)(x.total_us % 1000));
        log += (last_writer == k ? std::string() : "\r\n" + p) + t;
        if (x.index % 3 == 0) log += "\r\n" + p + "*** ERROR -1 ***(rc " + std::to_string(k) + ") : of writer";
        x.pre_written = false;
        if (++x.index == 200) ++done;
      }
      last_writer = k;
    }
    test::Collected c = test::ReadText(log);
    size_t read = 0;
    for (const auto& r : c.requests) {
      ASSERT_TRUE(r.driver_ms.shown) << r.line;
      int k = std::stoi(r.text.substr(7));
      int index = std::stoi(r.text.substr(r.text.find(", ") + 2));
      EXPECT_EQ(std::llround(r.driver_ms.ms * 1000), (k + 1) * 1000 + index) << r.text;
      EXPECT_EQ(r.error, index % 3 == 0) << r.text;
      if (r.error) {
        EXPECT_EQ(r.db_error, k) << r.text;
      }
      ++read;
    }
    const DamageCounts& d = c.files[0].damage;
    EXPECT_EQ(read + d.incomplete, static_cast<size_t>(writers) * 200);
    if (writers == 1) {
      EXPECT_EQ(d.Total(), 0u);
    }
  }
}

TEST(Reader, AThresholdedSecondaryConnectionReadsAsItsMarkedParent) {
  // With a slow-request threshold the cumulative figure also counts the
  // requests left out. The parent connection says so after its banner; a
  // secondary connection writes no banner, so no such line, yet its figures
  // must read as the parent's: each line's own figure is the request's time
  // and the cumulative one less it is where the request began. Here both
  // connections run the same requests, each after 1 ms of requests left out,
  // interleaved, and the secondary's disconnect is cut by a line of the
  // parent's (its timing then comes on a fresh line).
  const std::string a = P("A"), b = P("B");
  auto requests = [](const std::string& p) {
    char buf[64];
    auto tail = [&](double own, double cum) {
      std::snprintf(buf, sizeof buf, " (%.3f MS / %.3f MS)", own, cum);
      return std::string(buf);
    };
    return std::vector<std::string>{
        "\r\n" + p + "CONNECT TO TRACE MOCK:" + tail(0.1, 0.1),
        "\r\n" + p + "PREPARE:" + "\r\n" + p + "SELECT 2" + tail(6, 7.1),
        "\r\n" + p + "COMMIT:" + tail(0.01, 8.11) + "\r\n" + p + "*** ERROR -1 *** : boom",
        "\r\n" + p + "DISCONNECT:",
        tail(0.1, 9.21)};
  };
  std::vector<std::string> pa = requests(a), pb = requests(b);
  std::string log = Banner() + "\r\n/*SlowRequestMS=5*/" + pa[0] + pb[0] + pa[1] + pb[1] + pb[2] + pa[2] + pb[3] +
                    pa[3] + pa[4] + "\r\n" + b + pb[4];
  test::Collected c = test::ReadText(log);
  EXPECT_EQ(c.files[0].damage.Total(), 0u);
  std::vector<RequestRecord> of_a, of_b;
  for (const auto& r : c.requests) (r.connection == "000000000000000A" ? of_a : of_b).push_back(r);
  ASSERT_EQ(of_a.size(), 4u);
  ASSERT_EQ(of_b.size(), 4u);
  const double own[] = {0.1, 6, 0.01, 0.1}, cum[] = {0.1, 7.1, 8.11, 9.21};
  for (size_t i = 0; i < 4; ++i) {
    for (const RequestRecord* r : {&of_a[i], &of_b[i]}) {
      EXPECT_NEAR(r->driver_ms.ms, own[i], 1e-9) << r->line;
      EXPECT_NEAR(r->total_ms.ms, cum[i], 1e-9) << r->line;
      EXPECT_NEAR(r->start_ms, cum[i] - own[i], 1e-9) << r->line;
    }
  }
  EXPECT_EQ(of_b[3].kind, "DISCONNECT");
  EXPECT_TRUE(of_b[2].error);
}

TEST(Reader, StatementTextOverSeveralLines) {
  const std::string a = P("A");
  test::Collected c = test::ReadText(Banner() + "\r\n" + a + "PREPARE:" + "\r\n" + a + "select a," + "\r\n" +
                                     "  b\n  from t (0.184 MS / 0.184 MS)" + "\r\n" + a +
                                     "EXECUTE: (0.010 MS / 0.194 MS)");
  ASSERT_EQ(c.requests.size(), 2u);
  EXPECT_EQ(c.requests[0].text, "select a,\r\n  b\n  from t");  // each break as written
  EXPECT_EQ(c.requests[1].kind, "EXECUTE");
  EXPECT_FALSE(c.requests[1].statement);
  EXPECT_EQ(c.files[0].damage.Total(), 0u);
}

TEST(Reader, TimingForms) {
  const std::string a = P("A");
  // The tick-count form, and a log without timing and DBI names: counts only.
  test::Collected tick = test::ReadText(Banner() + "\r\n" + a + "PREPARE:" + "\r\n" + a + "select 1 (15 MS)" +
                                        "\r\n" + a + "COMMIT: (0 MS)");
  ASSERT_EQ(tick.requests.size(), 2u);
  EXPECT_TRUE(tick.requests[0].tick_count);
  EXPECT_DOUBLE_EQ(tick.requests[0].driver_ms.ms, 15.0);
  EXPECT_FALSE(tick.requests[0].total_ms.shown);
  EXPECT_DOUBLE_EQ(tick.requests[1].start_ms, 15.0);

  test::Collected bare = test::ReadText(Banner() + "\r\n" + a + "PREPARE:" + "\r\n" + a + "select 1" + "\r\n" + a +
                                        "EXECUTE:" + "\r\n" + a + "FETCH NEXT:" + "\r\n" + a + "\tX=1" + "\r\n" +
                                        a + "FETCH NEXT:" + "\r\n" + a + "*** DBI_FETCHEND *** ");
  EXPECT_EQ(Kinds(bare), (std::vector<std::string>{"PREPARE", "EXECUTE", "FETCH NEXT", "FETCH NEXT"}));
  EXPECT_EQ(bare.requests[0].text, "select 1");
  EXPECT_EQ(bare.requests[2].rows, 1);
  EXPECT_EQ(bare.requests[3].rows, 0);
  for (const auto& r : bare.requests) EXPECT_FALSE(r.driver_ms.shown);
  EXPECT_EQ(bare.files[0].damage.Total(), 0u);

  // One log of runs with other switches (the options changed between runs,
  // or two programs share the log): sessions without timing after timed
  // ones, of another connection and of the same block address, read whole.
  auto untimed = [](const std::string& p) {
    return "\r\n" + p + "CONNECT TO TRACE ODBC:" + "\r\n" + p + "DBPARM=x" + "\r\n" + p + "PREPARE:" + "\r\n" +
           p + "update t set a = 1" + "\r\n" + p + "EXECUTE:" + "\r\n" + p + "GET AFFECTED ROWS:" + "\r\n" + p +
           "^ 1 Rows Affected " + "\r\n" + p + "COMMIT:" + "\r\n" + p + "DISCONNECT:";
  };
  auto timed = [](const std::string& p) {
    return "\r\n" + p + "CONNECT TO TRACE ODBC:" + "\r\n" + p + "DBPARM=x (1.000 MS / 1.000 MS)" + "\r\n" + p +
           "COMMIT: (0.500 MS / 1.500 MS)" + "\r\n" + p + "DISCONNECT: (0.100 MS / 1.600 MS)";
  };
  const std::string b = P("B");
  test::TempDir dir;
  const std::string mixed =
      dir.Write("mixed.log", test::Utf16(Banner() + timed(a) + Banner() + untimed(b) + Banner() + untimed(a) +
                                         Banner() + timed(a) + Banner() + untimed(b)));
  test::Collected m = test::Read(mixed);
  EXPECT_EQ(m.files[0].damage.Total(), 0u);
  std::vector<std::string> want;
  for (int run = 0; run < 5; ++run) {
    std::vector<std::string> kinds = run == 0 || run == 3
                                         ? std::vector<std::string>{"CONNECT", "COMMIT", "DISCONNECT"}
                                         : std::vector<std::string>{"CONNECT", "PREPARE", "EXECUTE",
                                                                    "GET AFFECTED ROWS", "COMMIT", "DISCONNECT"};
    want.insert(want.end(), kinds.begin(), kinds.end());
  }
  EXPECT_EQ(Kinds(m), want);
  for (const auto& r : m.requests) EXPECT_FALSE(r.in_flight) << r.line;
  test::ExpectTheSameReadInChunksOfAnySize(mixed);
}

TEST(Reader, ASingleFigureIsTheRequestsTimeOrTheCumulativeTime) {
  // Timing alone: request times, which soon fall. SumTiming alone: the
  // cumulative time, which never falls.
  auto session = [](const std::vector<const char*>& figures) {
    std::string log = Banner() + "\r\n" + P("A") + "CONNECT TO TRACE ODBC: (" + figures[0] + " MS)";
    for (size_t i = 1; i < figures.size(); ++i) log += "\r\n" + P("A") + "COMMIT: (" + figures[i] + " MS)";
    std::vector<double> driver, total;
    for (const auto& r : test::ReadText(log).requests) {
      driver.push_back(r.driver_ms.ms);
      total.push_back(r.total_ms.shown ? r.total_ms.ms : -1);
    }
    return std::make_pair(driver, total);
  };
  auto timing = session({"1.000", "0.500", "0.700", "0.900", "1.100", "1.300", "1.500"});
  EXPECT_EQ(timing.first, (std::vector<double>{1.0, 0.5, 0.7, 0.9, 1.1, 1.3, 1.5}));
  EXPECT_EQ(timing.second, (std::vector<double>(7, -1)));
  auto sum = session({"1.000", "1.500", "1.750", "2.000", "2.100", "2.200"});
  std::vector<double> want{1.0, 0.5, 0.25, 0.25, 0.1, 0.1};
  ASSERT_EQ(sum.first.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(sum.first[i], want[i], 1e-9) << i;
  EXPECT_EQ(sum.second, (std::vector<double>{1.0, 1.5, 1.75, 2.0, 2.1, 2.2}));
}

TEST(Reader, EncodingsGiveTheSameRecords) {
  std::string text = test::GoldenLogText() + "\r\n" + P("C") + "PREPARE:" + "\r\n" + P("C") +
                     "select 'Zürich ✓ 😀' from t (0.001 MS / 0.001 MS)";
  test::TempDir dir;
  const std::pair<const char*, std::string> files[] = {
      {"UTF-16LE BOM", test::Utf16(text, true)},
      {"UTF-16LE", test::Utf16(text, false)},
      {"UTF-8", text},
      {"UTF-8 BOM", "\xEF\xBB\xBF" + text},
  };
  std::vector<std::string> first;
  for (const auto& [name, bytes] : files) {
    test::Collected c = test::Read(dir.Write("log", bytes));
    ASSERT_EQ(c.files.size(), 1u);
    EXPECT_EQ(c.files[0].encoding, name);
    EXPECT_EQ(c.files[0].damage.Total(), 0u) << name;
    std::vector<std::string> got;
    for (const auto& r : c.requests) got.push_back(r.connection + "|" + r.kind + "|" + r.text);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "000000000000000C|PREPARE|select 'Zürich ✓ 😀' from t");
    if (first.empty()) first = got;
    EXPECT_EQ(got, first) << name;
  }
}

TEST(Reader, ParallelChunksGiveTheSameRecordsAsOneThread) {
  // Many requests of three connections, lines with characters of two, three
  // and four UTF-8 bytes, read with chunks far smaller than the log so that
  // chunk boundaries fall everywhere.
  std::string log = Banner();
  double total[3] = {0, 0, 0};
  for (int i = 0; i < 3000; ++i) {
    int k = i % 3;
    std::string p = P(std::string(1, char('A' + k)));
    total[k] += 0.001 * (i % 7 + 1);
    char t[64];
    std::snprintf(t, sizeof t, " (0.%03d MS / %.3f MS)", i % 7 + 1, total[k]);
    log += "\r\n" + p + "PREPARE:" + "\r\n" + p + "select 'é€😀', " + std::to_string(i) + " from t" + t;
  }
  test::TempDir dir;
  std::string path = dir.Write("big.log", test::Utf16(log));
  ReadOptions one;
  ReadOptions many;
  many.jobs = 4;
  many.chunk_bytes = 4096;
  test::Collected a = test::Read(path, one), b = test::Read(path, many);
  ASSERT_EQ(a.requests.size(), 3000u);
  ASSERT_EQ(b.requests.size(), a.requests.size());
  for (size_t i = 0; i < a.requests.size(); ++i) {
    EXPECT_EQ(b.requests[i].text, a.requests[i].text);
    EXPECT_EQ(b.requests[i].offset, a.requests[i].offset);
    EXPECT_EQ(b.requests[i].line, a.requests[i].line);
    EXPECT_EQ(b.requests[i].total_ms.ms, a.requests[i].total_ms.ms);
  }
  EXPECT_EQ(b.files[0].damage.Total(), 0u);
  EXPECT_EQ(a.files[0].lines, b.files[0].lines);
  // Offsets are the lines' byte offsets in the file.
  EXPECT_EQ(a.requests[0].offset, 2u + (2 + 2 + 55 + 2 + 55 + 2 + 55) * 2);
  // And the summary built over them, byte for byte, with the consumer on a
  // thread of its own or on the reading thread.
  ReadOptions many_inline = many;
  many_inline.visitor_thread = false;
  const ReadOptions* ways[] = {&one, &many, &many_inline};
  std::string dumps[3];
  for (int i = 0; i < 3; ++i) {
    SummaryBuilder builder;
    std::string error;
    ASSERT_TRUE(ReadAnnotated({path}, *ways[i], {}, builder, &error)) << error;
    dumps[i] = SummaryToJson(builder.Finish(), 0).dump();
  }
  EXPECT_EQ(dumps[0], dumps[1]);
  EXPECT_EQ(dumps[0], dumps[2]);
}

}  // namespace
}  // namespace qxtrace

namespace qxtrace {
namespace {

// A consumer that has what it wants after two requests, or fails at the
// second.
struct StopsAtTwo : LogVisitor {
  bool fail = false;
  size_t requests = 0;
  bool OnRequest(const RequestRecord&) override {
    if (++requests < 2) return true;
    return fail ? Fail("cannot write") : false;
  }
};

TEST(Reader, AVisitorStopsOrFailsTheRead) {
  std::string log = Banner();
  for (int i = 0; i < 5000; ++i) log += "\r\n" + P("A") + "COMMIT: (0.001 MS / " + std::to_string(i + 1) + ".000 MS)";
  test::TempDir dir;
  std::string path = dir.Write("stop.log", test::Utf16(log));
  for (unsigned jobs : {1u, 4u}) {
    for (bool fail : {false, true}) {
      SCOPED_TRACE("-j " + std::to_string(jobs) + (fail ? ", failing" : ", stopping"));
      ReadOptions options;
      options.jobs = jobs;
      options.chunk_bytes = 4096;
      StopsAtTwo v;
      v.fail = fail;
      std::string error;
      EXPECT_EQ(ReadLogs({path}, options, v, nullptr, &error), !fail);
      EXPECT_EQ(error, fail ? "cannot write" : "");
      EXPECT_EQ(v.requests, 2u);  // nothing after the stop
    }
  }
}

}  // namespace
}  // namespace qxtrace
