// Creating and checking the fleet's tables. Only types and syntax that
// Debian's 18.16 server and current releases both accept: String, UInt*,
// Int*, Float64, Nullable, DateTime('UTC'), MergeTree() with PARTITION BY
// and ORDER BY, and Distributed.
#include "ship/ShipSchema.h"

#include <sstream>

#include "ship/ShipRow.h"

namespace qxtrace {

namespace {

std::string ColumnList() {
  std::string s;
  for (const ShipColumn& c : ShipColumns()) {
    if (!s.empty()) s += ", ";
    s += std::string("`") + c.name + "` " + c.type;
  }
  return s;
}

// A server may spell a type its own way: DateTime('UTC') comes back as
// DateTime('UTC') from new servers and DateTime(\'UTC\') in TabSeparated.
std::string Unescape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    o += s[i];
  }
  return o;
}

// The table's columns as "name type" lines, or "" when it does not exist.
bool Columns(ClickHouseClient& client, const std::string& database, const std::string& table,
             std::vector<std::pair<std::string, std::string>>* out, std::string* error) {
  std::string result;
  if (!client.Query("SELECT name, type FROM system.columns WHERE database = " + SqlQuote(database) +
                        " AND table = " + SqlQuote(table) + " FORMAT TabSeparated",
                    &result)) {
    *error = client.LastError();
    return false;
  }
  std::istringstream in(result);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out->emplace_back(Unescape(line.substr(0, tab)), Unescape(line.substr(tab + 1)));
  }
  return true;
}

// "" when the columns are ours, else what differs.
std::string Difference(const std::vector<std::pair<std::string, std::string>>& have) {
  const auto& want = ShipColumns();
  std::string diff;
  auto add = [&](const std::string& d) { diff += (diff.empty() ? "" : "; ") + d; };
  for (size_t i = 0; i < want.size(); ++i) {
    const ShipColumn& w = want[i];
    size_t j = 0;
    while (j < have.size() && have[j].first != w.name) ++j;
    if (j == have.size()) {
      add(std::string("column ") + w.name + " " + w.type + " is missing");
    } else if (have[j].second != w.type) {
      add(std::string("column ") + w.name + " is " + have[j].second + ", not " + w.type);
    } else if (j != i) {
      add(std::string("column ") + w.name + " stands at place " + std::to_string(j + 1) + ", not " +
          std::to_string(i + 1));
    }
  }
  for (const auto& h : have) {
    bool known = false;
    for (const ShipColumn& w : want) known = known || h.first == w.name;
    if (!known) add("column " + h.first + " " + h.second + " is not one of ours");
  }
  return diff;
}

bool Run(ClickHouseClient& client, const std::string& sql, std::string* error) {
  if (client.Query(sql, nullptr)) return true;
  *error = client.LastError();
  return false;
}

// Creates `table` with `engine` unless it exists; refuses one of another shape.
bool EnsureTable(ClickHouseClient& client, const std::string& database, const std::string& table,
                 const std::string& engine, const std::string& on_cluster, const std::string& where,
                 std::string* error) {
  std::vector<std::pair<std::string, std::string>> have;
  if (!Columns(client, database, table, &have, error)) return false;
  if (have.empty()) {
    return Run(client,
               "CREATE TABLE IF NOT EXISTS " + SqlName(database) + "." + SqlName(table) + on_cluster + " (" + ColumnList() +
                   ") ENGINE = " + engine,
               error);
  }
  std::string diff = Difference(have);
  if (!diff.empty()) {
    *error = "the table " + database + "." + table + where + " has another shape than ship writes: " + diff +
             "; give another --database or drop the table";
    return false;
  }
  return true;
}

}  // namespace

std::string RequestsEngine() {
  // A day per partition; within it the rows of one machine and one log
  // together in log order: the summary's questions filter by machine and
  // time, and ship finds the rows of one log's checkpoint by this key.
  return "MergeTree() PARTITION BY toDate(start_time) ORDER BY (host, log_id, offset) "
         "SETTINGS index_granularity = 8192";
}

bool EnsureSchema(ClickHouseClient& client, const ClickHouseLogin& login, const ShipTarget& target,
                  std::string* error) {
  const std::string& db = target.database;
  if (target.cluster.empty()) {
    return Run(client, "CREATE DATABASE IF NOT EXISTS " + SqlName(db), error) &&
           EnsureTable(client, db, "requests", RequestsEngine(), "", "", error);
  }
  std::string on_cluster;
  if (target.shard_urls.empty()) {
    on_cluster = " ON CLUSTER " + SqlName(target.cluster);
    if (!Run(client, "CREATE DATABASE IF NOT EXISTS " + SqlName(db) + on_cluster, error)) return false;
    if (!EnsureTable(client, db, "requests_local", RequestsEngine(), on_cluster, "", error)) return false;
  } else {
    for (const std::string& url : target.shard_urls) {
      ClickHouseClient shard(url, login);
      if (!Run(shard, "CREATE DATABASE IF NOT EXISTS " + SqlName(db), error) ||
          !EnsureTable(shard, db, "requests_local", RequestsEngine(), "", " on " + url, error)) {
        if (error->find(url) == std::string::npos) *error += " (shard " + url + ")";
        return false;
      }
    }
    if (!Run(client, "CREATE DATABASE IF NOT EXISTS " + SqlName(db), error)) return false;
  }
  return EnsureTable(client, db, "requests",
                     "Distributed(" + SqlName(target.cluster) + ", " + SqlName(db) + ", `requests_local`, log_id)", on_cluster,
                     "", error);
}

bool CheckSchema(ClickHouseClient& client, const std::string& database, std::string* error) {
  std::vector<std::pair<std::string, std::string>> have;
  if (!Columns(client, database, "requests", &have, error)) return false;
  if (have.empty()) {
    *error = "the ClickHouse server has no table " + database + ".requests: nothing was shipped there";
    return false;
  }
  std::string diff = Difference(have);
  if (!diff.empty()) {
    *error = "the table " + database + ".requests has another shape than ship writes: " + diff;
    return false;
  }
  return true;
}

}  // namespace qxtrace
