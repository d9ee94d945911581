// The summary of one or more logs: connections, requests by kind, statements
// by fingerprint, errors, and the patterns a person would otherwise miss.
// SummaryBuilder aggregates the annotated requests as they stream by (which
// statement and execution a request belongs to is the annotation's); the
// result holds aggregates only, never the requests themselves.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "analysis/Annotation.h"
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
  std::vector<RequestRef> in_flight;  // requests that never returned (the log ends before their result)
};

struct KindSummary {
  std::string kind;
  std::string dbi;
  uint64_t count = 0;
  uint64_t errors = 0;
  TimeStats time;            // of the requests whose driver time the log shows
};

// One fingerprint. An execution is the statement's own request and the
// requests that work on it (describe, column count, bind, execute, fetches,
// affected rows, and the commit or rollback that ends it); its time is
// theirs together.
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

// A loop: the same group of statements (one, or several in the same order)
// run again and again in a row on a connection, with all the time of their
// executions (commits and fetches included). One entry per group over all
// connections; where it stands is its longest run.
struct RepeatPattern {
  std::string file;          // of the longest run
  std::string connection;    // of the longest run
  std::string fingerprint;   // the group's fingerprints, joined by "; "
  std::vector<std::string> statements;  // the group's fingerprints in their order
  uint64_t runs = 0;         // repetitions of the group in the longest run
  double total_ms = 0.0;     // of the longest run
  uint64_t first_line = 0;   // of the longest run
  uint64_t loops = 0;        // runs of at least repeat_min, over all connections
  uint64_t connections = 0;  // connections that ran it so
  double all_ms = 0.0;       // of all those runs
};

// Executions that fetched their rows one request at a time; the largest of
// each fingerprint (where it stands), and how many there were over all
// connections.
struct FetchLoopPattern {
  std::string file;
  std::string connection;
  std::string fingerprint;
  uint64_t executions = 0;   // executions of it that fetched this way
  uint64_t fetches = 0;      // fetch requests of the largest that delivered a row
  double fetch_ms = 0.0;
  uint64_t first_line = 0;
  uint64_t connections = 0;  // connections that fetched it so
};

struct SummaryOptions {
  uint64_t repeat_min = 10;      // repetitions in a row that make a loop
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

  // Whether the log shows driver times for this connection: where it does
  // not, a pattern's time is unknown rather than zero.
  bool Timed(const std::string& file, const std::string& connection) const;
};

class SummaryBuilder : public AnnotatedVisitor {
 public:
  explicit SummaryBuilder(Filters filters = {}, SummaryOptions options = {});
  ~SummaryBuilder() override;
  bool OnConnection(const ConnectionInfo& c) override;
  bool OnSession(const SessionStart& s) override;
  bool OnRequest(const AnnotatedRequest& a) override;
  bool OnFileEnd(const FileStats& stats) override;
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
