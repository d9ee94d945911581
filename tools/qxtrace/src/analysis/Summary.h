// The summary of one or more logs: connections, requests by kind, statements
// by fingerprint, errors, and the patterns a person would otherwise miss.
// SummaryBuilder takes the records as they stream by; the result holds
// aggregates only, never the requests themselves.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/Filters.h"
#include "reading/LogReader.h"
#include "analysis/TimeStats.h"

namespace qxtrace {

struct RequestRef {        // where a request stands, to point a reader to it
  std::string file;
  std::string connection;
  uint64_t line = 0;
  uint64_t seq = 0;
  std::string kind;
  std::string text;
};

struct ConnectionSummary {
  std::string file;
  std::string connection;
  std::string dbms;
  std::string login;
  int sessions = 0;
  uint64_t requests = 0;
  uint64_t errors = 0;
  bool timed = false;        // any driver time shown
  double driver_ms = 0.0;    // sum of the driver times shown
  double last_total_ms = 0.0;// the last cumulative time shown (of the last session)
  std::string first_banner;  // date and time of its first and last banner, when it has one
  std::string last_banner;
  RequestRef first_request;
  RequestRef last_request;
};

struct KindSummary {
  std::string kind;
  std::string dbi;
  uint64_t count = 0;
  uint64_t errors = 0;
  TimeStats time;            // of the requests whose driver time the log shows
};

// One fingerprint. An execution is the statement's own request and the
// requests that work on its result before the connection's next statement
// or transaction request (describe, column count, bind, execute, fetches,
// affected rows); its time is theirs together.
struct StatementSummary {
  std::string fingerprint;
  std::string example;       // the full text of its slowest execution
  RequestRef slowest;
  uint64_t count = 0;        // executions
  uint64_t errors = 0;
  int64_t rows = 0;          // rows fetched plus rows affected, over all executions
  TimeStats time;            // per execution whose driver time the log shows
};

struct ErrorSummary {
  int32_t rc = 0;
  int32_t db_error = 0;
  std::string message;
  uint64_t count = 0;
  RequestRef first;          // the request that got it first
  std::string first_statement;  // the statement it belonged to (empty when none)
};

// The same fingerprint run again and again in a row on one connection; the
// longest such run of each connection and fingerprint.
struct RepeatPattern {
  std::string file;
  std::string connection;
  std::string fingerprint;
  uint64_t runs = 0;         // of the longest run
  double total_ms = 0.0;     // of the longest run
  uint64_t first_line = 0;   // of the longest run
  uint64_t loops = 0;        // runs of at least repeat_min
};

// Executions that fetched their rows one request at a time; the largest of
// each connection and fingerprint, and how many there were.
struct FetchLoopPattern {
  std::string file;
  std::string connection;
  std::string fingerprint;
  uint64_t executions = 0;   // executions of it that fetched this way
  uint64_t fetches = 0;      // fetch requests of the largest that delivered a row
  double fetch_ms = 0.0;
  uint64_t first_line = 0;
};

// Whether `r` works on the result of the statement before it on its
// connection (describe, column count, bind, execute, fetches, affected
// rows, next result set): such requests belong to that statement's
// execution.
bool IsFollowUp(const RequestRecord& r);

struct SummaryOptions {
  uint64_t repeat_min = 10;      // runs in a row that make a query-in-a-loop pattern
  uint64_t fetch_loop_min = 100; // single-row fetches of one execution that make a fetch loop
};

struct Summary {
  std::vector<FileStats> files;
  DamageCounts damage;           // over all files
  uint64_t requests = 0;
  uint64_t errors = 0;
  uint64_t timed_requests = 0;
  double driver_ms = 0.0;
  std::vector<ConnectionSummary> connections;  // in order of first appearance
  std::vector<KindSummary> kinds;              // by total time, then count
  std::vector<StatementSummary> statements;    // by total time, then count
  std::vector<ErrorSummary> errors_by_code;    // by count
  std::vector<RepeatPattern> repeats;          // by runs
  std::vector<FetchLoopPattern> fetch_loops;   // by fetches
};

class SummaryBuilder : public LogVisitor {
 public:
  explicit SummaryBuilder(Filters filters = {}, SummaryOptions options = {});
  ~SummaryBuilder() override;
  void OnFileStart(const std::string& file) override;
  void OnConnection(const ConnectionInfo& c) override;
  void OnSession(const SessionStart& s) override;
  void OnRequest(const RequestRecord& r) override;
  void OnFileEnd(const FileStats& stats) override;
  // The summary, its tables sorted. Call once, after the read.
  Summary Finish();

 private:
  struct State;
  State* state_;
};

// The summary as one JSON document; `top` limits each ranked table (0: all).
nlohmann::json SummaryToJson(const Summary& s, size_t top);
// The summary for a terminal; `top` limits each ranked table (0: all).
void PrintSummary(const Summary& s, size_t top, std::ostream& out);

}  // namespace qxtrace
