// The fleet's tables on the server: created when missing, refused (with
// what differs) when a table of the name has another shape. One server:
// `requests`, a MergeTree. A cluster: `requests_local` (a MergeTree) on
// every shard and `requests`, a Distributed table over them, sharded by the
// log, so that every log's rows (and every batch) lie on one shard.
#pragma once

#include <string>
#include <vector>

#include "ship/ClickHouseClient.h"

namespace qxtrace {

struct ShipTarget {
  std::string database = "qxtrace";
  std::string cluster;                // empty: one server
  std::vector<std::string> shard_urls;// with a cluster: create the local tables there
                                      // (else with ON CLUSTER, which needs distributed DDL)
};

// The MergeTree's definition (without its name), for the README and tests.
std::string RequestsEngine();

// Makes sure the database and tables exist and have the expected shape.
// False with *error (one line) otherwise.
bool EnsureSchema(ClickHouseClient& client, const ClickHouseLogin& login, const ShipTarget& target,
                  std::string* error);

// Whether the tables exist (for summary --from); false with *error.
bool CheckSchema(ClickHouseClient& client, const std::string& database, std::string* error);

}  // namespace qxtrace
