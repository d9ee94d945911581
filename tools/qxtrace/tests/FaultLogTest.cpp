// The smallest logs that each show one way a reader can get a figure wrong,
// with the figures expected, read with one thread and with four.
#include <gtest/gtest.h>

#include "LogFixture.h"

namespace qxtrace {
namespace {

using test::P;

// Each entry is put after a line break, so the log ends in the last character of its last entry,
// with no break behind it. An empty entry adds just a break, which is how the cases with blank
// lines are made.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string s = test::Banner();
  for (const auto& l : lines) s += "\r\n" + l;
  return s;
}

// Must stay above kConnect, which is built from it: objects at namespace scope in one file are
// initialised in the order they are defined.
const std::string A = P("A");
// One request written on two lines, with 1.000 ms of its own and a running total of 1.000. A case
// that starts with it counts one request and 1.0 ms before its own: a statement of 0.100 ms after
// it gives 2 requests and 1.1 ms, and stands at index 1.
const std::string kConnect = A + "CONNECT TO TRACE ODBC:\r\n" + A + "DBPARM=ConnectString='DSN=x' (1.000 MS / 1.000 MS)";

// The cases fill these fields by position, so a field added or moved here shifts the meaning of
// the values in the table.
struct FaultCase {
  const char* name;
  std::string log;
  size_t requests;
  // Sum of the requests' own times, not the last running total. The slow-only session expects 1 +
  // 60 = 61 although its log ends at 95.
  double driver_ms;       // of the requests that show one
  // Sum of the positive row counts. In the first case four fetches are logged, three with a value
  // line and one that meets the end, which makes 3.
  int64_t rows;           // of the requests that say something of rows
  // All kinds of damage together; which kind grew is not checked here.
  uint64_t damage;
  // Index from 0 in the order read, and it must be below `requests`. In the first case 3 is the
  // second fetch, after the connect, the prepare and the first fetch.
  size_t at;              // a request to look at
  // Empty means that the text is not compared, so a case cannot demand an empty one.
  std::string text;       // its text
  // Compared in every case: empty demands that the request has no message.
  std::string message;    // its message
};

// A misread line shows up in the sums. The first case adds 1.000 + 0.100 + 4 x 0.010 = 1.14 ms;
// taking the fetched value "x (1.000 MS / 99.000 MS)" for a timing would change that.
TEST(FaultLogs, GiveTheTrueFigures) {
  const FaultCase cases[] = {
      {"fetched values that end like timings or DBI names",
       Lines({kConnect, A + "PREPARE:", A + "select v from t (0.100 MS / 1.100 MS)", A + "FETCH NEXT: (0.010 MS / 1.110 MS)",
              A + "\tV=(7 MS)", A + "FETCH NEXT: (0.010 MS / 1.120 MS)", A + "\tV=x (1.000 MS / 99.000 MS)",
              A + "FETCH NEXT: (0.010 MS / 1.130 MS)", A + "\tV=(DBI_PREPARE)", A + "FETCH NEXT: (0.010 MS / 1.140 MS)",
              A + "*** DBI_FETCHEND *** "}),
       6, 1.14, 3, 0, 3, "", ""},
      {"a statement that ends like a timing",
       Lines({kConnect, A + "PREPARE:", A + "select '(1.000 MS)' (0.100 MS / 1.100 MS)"}), 2, 1.1, 0, 0, 1,
       "select '(1.000 MS)'", ""},
      {"a statement that ends like a timing, before its session has shown its form",
       Lines({A + "PREPARE:", A + "select '(1.000 MS)' (0.100 MS / 0.100 MS)"}), 1, 0.1, 0, 0, 0,
       "select '(1.000 MS)'", ""},
      {"a statement that ends like a DBI name, in a log without them",
       Lines({kConnect, A + "PREPARE:", A + "select 1 -- (DBI_PREPARE) (0.100 MS / 1.100 MS)"}), 2, 1.1, 0, 0, 1,
       "select 1 -- (DBI_PREPARE)", ""},
      {"an error without a database code",
       Lines({kConnect, A + "FETCH NEXT: (0.100 MS / 1.100 MS)", A + "*** ERROR -1 *** : Column 2 holds 'abc'"}), 2, 1.1,
       0, 0, 1, "", "Column 2 holds 'abc'"},
      {"rows fetched without row lines (FetchBuffers=0)",
       Lines({kConnect, A + "FETCH NEXT: (0.100 MS / 1.100 MS)", A + "FETCH NEXT: (0.100 MS / 1.200 MS)",
              A + "FETCH NEXT: (0.100 MS / 1.300 MS)", A + "*** DBI_FETCHEND *** "}),
       4, 1.3, 2, 0, 1, "", ""},
      {"a value cut to fit, and a value holding a control character",
       Lines({kConnect, A + "FETCH NEXT: (0.100 MS / 1.100 MS)", A + "*** DBI_FETCHTRUNC *** ", A + "\tV=abcd",
              A + "FETCH NEXT: (0.100 MS / 1.200 MS)", A + "\tV=a\x01z"}),
       3, 1.2, 2, 0, 2, "", ""},
      {"a fresh timing that no request of its prefix can own",
       Lines({kConnect, A + "PREPARE:", A + "select 1 (0.100 MS / 1.100 MS)", A + " (0.200 MS / 7.200 MS)",
              A + "COMMIT: (0.100 MS / 1.200 MS)"}),
       3, 1.2, 0, 1, 2, "", ""},
      {"whole text before NULs",
       Lines({kConnect, A + "SHUTDOWN DATABASE INTERFACE: (0.100 MS / 1.100 MS)" + std::string(8, '\0')}), 2, 1.1, 0, 1,
       1, "", ""},
      {"a request that never returned",
       Lines({kConnect, A + "PREPARE:", A + "select pg_sleep(999)"}), 2, 1.0, 0, 0, 1, "select pg_sleep(999)", ""},
      {"a statement with its own line breaks",
       Lines({kConnect, A + "PREPARE:", A + "select a,", "  b from t (0.100 MS / 1.100 MS)"}), 2, 1.1, 0, 0, 1,
       "select a,\r\n  b from t", ""},
      {"a statement with empty lines of its own, one of them blanks",
       Lines({kConnect, A + "PREPARE:", A + "select 1", "", "   ", "from t (0.100 MS / 1.100 MS)"}), 2, 1.1, 0, 0, 1,
       "select 1\r\n\r\n   \r\nfrom t", ""},
      {"empty lines after a statement that shows no timing, before the next banner",
       Lines({A + "PREPARE:", A + "select 1", "", ""}) + test::Banner() + Lines({A + "PREPARE:", A + "select 2"}), 2, 0,
       0, 0, 0, "select 1", ""},
      {"time-of-day stamps",
       Lines({kConnect, A + "[2026-12-25T01:47:12.345678Z] PREPARE:", A + "select 1 (0.100 MS / 1.100 MS)"}), 2, 1.1, 0,
       0, 1, "select 1", ""},
      {"the generation line of a rolled log between a request and its timing",
       Lines({kConnect, A + "PREPARE:", A + "select 1", "/*QXTRA generation=2 begun=2026-12-25T01:47:12.345678Z*/",
              A + " (0.100 MS / 1.100 MS)"}),
       2, 1.1, 0, 0, 1, "select 1", ""},
      {"two files of a rolled log fed as one, the second with its byte-order mark",
       Lines({kConnect, A + "PREPARE:", A + "select 1\xEF\xBB\xBF", "/*QXTRA generation=2 begun=2026-12-25T01:47:12.345678Z*/",
              A + " (0.100 MS / 1.100 MS)", A + "COMMIT: (0.100 MS / 1.200 MS)"}),
       3, 1.2, 0, 0, 1, "select 1", ""},
      {"a session that writes only its slow requests",
       Lines({"/*SlowRequestMS=50*/", kConnect, A + "PREPARE:", A + "select 1 (60.000 MS / 95.000 MS)"}), 2, 61.0, 0, 0,
       1, "select 1", ""},
      {"control pictures in a driver's message",
       Lines({kConnect, A + "COMMIT: (0.100 MS / 1.100 MS)", A + "*** ERROR -1 ***(rc 7) : line\xE2\x90\x8D\xE2\x90\x8Atwo\xE2\x90\x89tab"}),
       2, 1.1, 0, 0, 1, "", "line\r\ntwo\ttab"},
  };
  test::TempDir dir;
  for (const FaultCase& c : cases) {
    // Written once per case, outside the loop over job counts, so both reads get the same bytes
    // and must meet the same figures.
    std::string path = dir.Write("f.log", test::Utf16(c.log));
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", -j " + std::to_string(jobs));
      ReadOptions options;
      options.jobs = jobs;
      test::Collected got = test::Read(path, options);
      // Fatal on purpose: the lookup at `c.at` further down would run past the end if requests
      // were lost.
      ASSERT_EQ(got.requests.size(), c.requests);
      ASSERT_EQ(got.files.size(), 1u);
      EXPECT_EQ(got.files[0].damage.Total(), c.damage);
      double ms = 0;
      int64_t rows = 0;
      for (const auto& r : got.requests) {
        if (r.driver_ms.shown) ms += r.driver_ms.ms;
        if (r.rows > 0) rows += r.rows;
      }
      // The times are decimal fractions added up as doubles, so an exact comparison could fail on
      // rounding alone.
      EXPECT_NEAR(ms, c.driver_ms, 1e-9);
      EXPECT_EQ(rows, c.rows);
      const RequestRecord& r = got.requests[c.at];
      if (!c.text.empty()) {
        EXPECT_EQ(r.text, c.text);
      }
      EXPECT_EQ(r.message, c.message);
    }
  }
}

TEST(FaultLogs, WhatTheLinesCarry) {
  // The stamp is the request's time of day; the request in flight has no
  // result; a slow-only session is one session.
  test::Collected stamped = test::ReadText(
      Lines({A + "[2026-12-25T01:47:12.345678Z] PREPARE:", A + "select 1 (0.100 MS / 0.100 MS)", A + "EXECUTE:"}));
  ASSERT_EQ(stamped.requests.size(), 2u);
  // Microseconds since 1970 in UTC, so the stamp's date counts as well as its clock time: midnight
  // of that day is second 1798156800, and 01:47:12 adds 6432, giving 1798163232, followed by the
  // fraction 345678.
  EXPECT_EQ(stamped.requests[0].time_of_day_us, 1798163232345678LL);
  // The EXECUTE line has no stamp of its own and must not inherit the one of the PREPARE before
  // it.
  EXPECT_EQ(stamped.requests[1].time_of_day_us, kNoTimeOfDay);
  // Nothing follows EXECUTE in the log, neither a timing nor another request, so it counts as
  // still running.
  EXPECT_TRUE(stamped.requests[1].in_flight);
  EXPECT_FALSE(stamped.requests[0].in_flight);
  test::Collected slow = test::ReadText(Lines({"/*SlowRequestMS=50*/", kConnect}));
  // The setting line stands between the banner and the connect; none of the three may open a
  // second session.
  EXPECT_EQ(slow.sessions.size(), 1u);
}

}  // namespace
}  // namespace qxtrace
