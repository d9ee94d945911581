// The one place where a request becomes a row of the fleet table: its
// columns (names and ClickHouse types, the schema that the README
// documents) and the TabSeparated text of one request. A mapper follows one
// log in order: it sees every request (shipped or not) and every banner,
// because a row carries what only the log's order tells: the statement a
// request belongs to, the session's start time.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "reading/LogModel.h"

namespace qxtrace {

struct ShipColumn {
  const char* name;
  const char* type;
};

// The columns of the table, in order; every row has them all, the
// checkpoint last (ship adds it when the row goes into a batch).
const std::vector<ShipColumn>& ShipColumns();

struct LogIdentity {
  std::string host;          // the machine the log comes from
  uint64_t log_id = 0;       // the hash of the log's head
  std::string file;          // the name it was shipped under
  uint64_t generation = 0;   // N of a rolled file's generation line, 0 without one
  int64_t file_time_ns = 0;  // the file's last write, for sessions without a banner
  int utc_offset_minutes = 0;// the zone the banners were written in
};

class RowMapper {
 public:
  explicit RowMapper(LogIdentity id) : id_(std::move(id)) {}
  void OnSession(const SessionStart& s);
  // The row of `r` without its checkpoint (the text ends with a tab).
  // Call for every request of the log, in order.
  std::string Row(const RequestRecord& r);

 private:
  struct Execution {
    uint64_t offset = 0;   // the statement's own request; 0: none active
    uint64_t seq = 0;
    std::string kind;
    std::string fingerprint;
    uint64_t fingerprint_hash = 0;
  };
  struct Conn {
    Execution exec;
    int session = 0;
    int64_t base_ns = 0;   // the session's start
    std::string time_source = "file";
  };
  Conn& ConnOf(const std::string& connection, int session);
  const std::string& CachedFingerprint(const std::string& text);

  LogIdentity id_;
  std::unordered_map<std::string, Conn> conns_;
  std::unordered_map<std::string, std::string> fingerprints_;
  std::unordered_map<std::string, int64_t> banners_;  // connection + '\n' + session -> start
};

// FNV-1a, 64 bits: the fingerprint hash and the log's identity.
uint64_t Fnv1a64(const void* data, size_t size, uint64_t seed = 1469598103934665603ull);

}  // namespace qxtrace
