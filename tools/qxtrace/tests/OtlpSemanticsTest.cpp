// How the OTLP export names a connection's database system and a request's
// operation, and reads a banner's date: tables of cases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "analysis/WallClock.h"
#include "outputs/export/OtlpSemantics.h"

namespace qxtrace {
namespace {

TEST(OtlpSemantics, DatabaseSystemOfAConnection) {
  struct Case { const char* dbms; const char* dbparm; const char* system; };
  const Case cases[] = {
      {"TRACE ODBC", "ConnectString='Driver=SQLite3;Database=demo.db;PWD=<******>'", "sqlite"},
      {"TRACE ODBC", "ConnectString='DRIVER={ODBC Driver 18 for SQL Server};Server=x'", "mssql"},
      {"TRACE ODBC", "ConnectString='Driver={PostgreSQL Unicode};Database=oracle_copy'", "postgresql"},
      // The driver decides over a database name that holds another system's name.
      {"TRACE ODBC", "ConnectString='Driver=SQLite3;Database=mysql_export.db'", "sqlite"},
      {"TRACE ODBC", "ConnectString='DSN=sales_mysql'", "mysql"},
      {"TRACE ORACLE", "", "oracle"},
      {"TRACE ODBC", "ConnectString='DSN=Sales'", "other_sql"},
      {"", "", "other_sql"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DbSystemOf(c.dbms, c.dbparm), c.system) << c.dbms << " / " << c.dbparm;
  }
}

TEST(OtlpSemantics, OperationAndSpanName) {
  // The query is what the request runs: its own text, or for an execute the
  // statement prepared before it.
  struct Case { const char* kind; const char* dbi; const char* query; const char* op; const char* span; };
  const Case cases[] = {
      {"PREPARE", "DBI_PREPARE", "select 1", "SELECT", "PREPARE SELECT"},
      {"PREPARE", "", "  -- the nightly load\n/* batch */ (insert into t values (1))", "INSERT", "PREPARE INSERT"},
      {"EXECUTE", "", "update t set a = 1", "UPDATE", "EXECUTE UPDATE"},
      {"EXECUTE", "", "", "EXECUTE", "EXECUTE"},
      {"COMMIT", "DBI_COMMIT", "", "COMMIT", "COMMIT"},
      {"", "DBI_DBMS_INFO", "", "DBI_DBMS_INFO", "DBI_DBMS_INFO"},
      {"", "", "", "", "request"},
      {"PREPARE", "", "123", "PREPARE", "PREPARE"},
  };
  for (const auto& c : cases) {
    RequestRecord r;
    r.kind = c.kind;
    r.dbi = c.dbi;
    EXPECT_EQ(OperationName(r, c.query), c.op) << c.query;
    EXPECT_EQ(SpanName(r, c.query), c.span) << c.query;
  }
}

TEST(OtlpSemantics, BannerDateAndTime) {
  struct Case { const char* text; int64_t seconds; };
  const Case cases[] = {
      {"12/24/2026 03:11", 1798081860},  // 2026-12-24T03:11:00Z
      {"01/01/1970 00:00", 0},
      {"2026-12-24 03:11", 1798081860},
      {"02/29/2024 23:59", 1709251140},
      {"13/01/2026 03:11", -1},
      {"12/24/2026", -1},
      {"", -1},
      {"12/24/2026 24:00", -1},
  };
  for (const auto& c : cases) {
    int64_t want = c.seconds < 0 ? -1 : c.seconds * 1000000000;
    EXPECT_EQ(BannerNanos(c.text), want) << c.text;
  }
}

TEST(OtlpSemantics, UtcOffset) {
  struct Case { const char* text; bool ok; int minutes; };
  const Case cases[] = {
      {"+00:00", true, 0},   {"Z", true, 0},       {"+01:00", true, 60},  {"-05:30", true, -330},
      {"+0545", true, 345},  {"+14:00", true, 840}, {"+09", true, 540},   {"+14:01", false, 0},
      {"01:00", false, 0},   {"+1:00", false, 0},   {"+01:60", false, 0}, {"", false, 0},
      {"+01:00x", false, 0},
  };
  for (const auto& c : cases) {
    int minutes = 12345;
    EXPECT_EQ(ParseUtcOffset(c.text, &minutes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(minutes, c.minutes) << c.text;
    }
  }
}

// A log without a banner is laid at its file's last write: the same time to
// the nanosecond on every read, so that two exports of one log agree.
TEST(OtlpSemantics, FileTimeIsTheWriteTimeExactly) {
  // A name of this run's own: runs of the suite may share the folder.
  std::string path = ::testing::TempDir() + "qxtrace-file-time-" + std::to_string(::getpid()) + ".log";
  std::ofstream(path) << "x";
  const struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(FileTimeNanos(path), int64_t{1700000000123456789});
  EXPECT_EQ(FileTimeNanos(path + ".missing"), 0);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qxtrace
