// The one place where a request becomes a row of the fleet table: its
// columns (names and ClickHouse types, the schema that the README
// documents) and the RowBinary bytes of one annotated request. Every fact
// of the row comes from the reader's annotation (statement, execution,
// start time); the mapper only adds the log's identity and writes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/Annotation.h"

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
};

// The key of an execution: the place where it began (the file's log id and
// the offset of the statement's own request). The reader numbers executions
// from the start of what it read, and ship reads a rolled set from its
// oldest file still there: a place names an execution the same way in every
// run, and one that goes on in the next file of the set stays one.
uint64_t ExecutionKey(uint64_t log_id, uint64_t offset);

class RowMapper {
 public:
  explicit RowMapper(LogIdentity id) : id_(std::move(id)) {}
  // Banners: a session with one has its start time from it.
  void OnSession(const SessionStart& s);
  // The row of `a` without its checkpoint (the last column), in `row`
  // (whose room is kept from one row to the next). `execution`: the key of
  // its execution (see ExecutionKey), 0 for none.
  void Row(const AnnotatedRequest& a, uint64_t execution, std::string& row);

 private:
  LogIdentity id_;
  std::unordered_set<std::string> bannered_;  // connection + '\n' + session
  std::string last_connection_;
  int last_session_ = -1;
  bool last_bannered_ = false;
};

}  // namespace qxtrace
