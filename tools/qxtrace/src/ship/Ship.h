// qxtrace ship: loads the requests of trace logs into ClickHouse, one row
// per request, incrementally and exactly once; and summary --from, the
// summary computed by ClickHouse over everything shipped.
// Exit codes: 0 done; 1 a log could not be read; 2 the command line or the
// state file is wrong; 3 the server could not be used (not reached, a
// refused login, a missing right, an HTTP error, a table of another shape).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "analysis/Filters.h"
#include "reading/LogReader.h"
#include "ship/ShipSchema.h"

namespace qxtrace {

struct ShipJob {
  std::vector<std::string> logs;
  std::string url;
  ShipTarget target;
  std::string host;              // empty: this machine's name
  std::string state_path;
  std::string credentials;       // a file of user= and password= lines; empty: the environment
  int utc_offset_minutes = 0;    // the zone the banners were written in
  ReadOptions read;
  bool follow = false;
  double interval_s = 2.0;       // --follow: seconds between looks at the logs
  double settle_s = 1.0;         // a log not written for this long is at rest: its last requests go too
  size_t batch_rows = 50000;     // at most this many rows ...
  size_t batch_bytes = 16u << 20;// ... or bytes of rows in one insert
  std::string query_id_prefix;   // set by RunShip: names this state's inserts on the server
};
int RunShip(const ShipJob& job, std::ostream& out, std::ostream& err);

struct RemoteSummaryJob {
  std::string url;
  std::string database = "qxtrace";
  std::string credentials;
  std::vector<std::string> hosts;  // empty: every machine
  std::string since, until;        // "YYYY-MM-DD[ HH:MM[:SS]]" UTC, empty: open
  Filters filters;
  bool json = false;
  std::string out;
};
int RunRemoteSummary(const RemoteSummaryJob& job, std::ostream& out, std::ostream& err);

// This machine's name.
std::string ThisHost();

}  // namespace qxtrace
