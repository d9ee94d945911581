// summary --from: the summary computed by ClickHouse over what ship loaded.
// Counts, sums and errors are those of the local summary exactly (driver
// times are summed as whole microseconds, as the log shows them). A
// percentile is the local summary's too: nearest rank over the group's
// values while a group has at most 16,384 distinct long times, and past
// that the middle of the value's 1% logarithmic bucket (at most the
// group's maximum).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "analysis/TimeStats.h"
#include "commands/CommandOutput.h"
#include "outputs/JsonText.h"
#include "outputs/TextTable.h"
#include "ship/ClickHouseClient.h"
#include "ship/Ship.h"
#include "ship/ShipSchema.h"

namespace qxtrace {

namespace {

// Seventeen significant digits bring a double back unchanged, so the server computes with the
// value held here: 0.95 goes out as 0.94999999999999996. The longest such text stays well within
// the 40 characters.
std::string Literal(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The p-th percentile of `us` (whole microseconds) over the rows where
// `cond` holds, by the local summary's definition: the value at nearest
// rank, exactly; for a group of more distinct long times (4096 µs and
// more) than the local summary keeps, the middle of that rank's 1%
// logarithmic bucket, at most the group's maximum. In milliseconds.
std::string Percentile(const std::string& us, const std::string& cond, double p) {
  // Percentile only builds SQL text; `us` and `cond` are pasted in several times, so both must be
  // plain expressions that read the same wherever they stand, and a `cond` with an OR would need
  // its own parentheses.
  std::string n = "countIf(" + cond + ")";
  // Nearest rank, counted from 1 as ClickHouse counts array elements: the 95th percentile of 10
  // values takes ceil(9.5), the 10th, and the median of 5 takes ceil(2.5), the 3rd. The floor of 1
  // keeps the index off 0, and toUInt64 is there because ceil gives a floating-point number, which
  // cannot index an array.
  std::string rank = "toUInt64(greatest(1, ceil(" + Literal(p / 100.0) + " * " + n + ")))";
  std::string exact = "arraySort(groupArrayIf(" + us + ", " + cond + "))[" + rank + "] / 1000";
  // The logarithm never reverses the order of two times, so the rank that picks a value among the
  // sorted times picks that value's bucket here. The + 1 keeps a time of 0 µs defined, in bucket
  // 0.
  std::string bucket = "arraySort(groupArrayIf(floor(log(" + us + " + 1) / log(1.01)), " + cond + "))[" + rank + "]";
  // Turns the bucket number back into its two edges and takes their mean. A time of 10000 µs lies
  // in bucket 925, whose edges are about 9936 and 10036 µs, and so comes out as about 9.99 ms.
  std::string middle = "((pow(1.01, " + bucket + ") - 1) + (pow(1.01, " + bucket + " + 1) - 1)) / 2 / 1000";
  // Both limits come from TimeStats, so a change there moves the switch to buckets here as well.
  // TimeColumns repeats this test for its `folded` column, and the two must stay the same or the
  // exactness mark would be wrong.
  std::string folds = "uniqExactIf(" + us + ", " + cond + " AND " + us + " >= " + std::to_string(TimeStats::kShortMicros) +
                      ") > " + std::to_string(TimeStats::kMaxDistinct);
  // A group without timed rows gives 0 rather than an element of an empty array. The cap by the
  // maximum matters because a bucket's middle can lie above every value in it.
  return "if(" + n + " = 0, 0, if(" + folds + ", least(maxIf(" + us + ", " + cond + ") / 1000, " + middle + "), " +
         exact + "))";
}

// The aggregate columns that the queries by kind and by statement share. TimeJson reads them back
// by these aliases, and both queries sort by total_us, so a renamed column has to change in all
// those places. Times leave here in milliseconds, except total_us, which stays a whole number of
// microseconds so that the sum is exact.
std::string TimeColumns(const std::string& us, const std::string& cond) {
  return "countIf(" + cond + ") AS n_timed, sumIf(" + us + ", " + cond + ") AS total_us, if(countIf(" + cond +
         ") = 0, 0, maxIf(" + us + ", " + cond + ") / 1000) AS max_ms, " + Percentile(us, cond, 50) + " AS p50_ms, " +
         Percentile(us, cond, 95) + " AS p95_ms, " + Percentile(us, cond, 99) + " AS p99_ms, " + "uniqExactIf(" + us +
         ", " + cond + " AND " + us + " >= " + std::to_string(TimeStats::kShortMicros) + ") > " +
         std::to_string(TimeStats::kMaxDistinct) + " AS folded";
}

// The cast to unsigned char is needed: toupper is undefined for a negative char, which a byte of
// non-ASCII text may be.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each value goes through SqlQuote, so a quote in a host or a kind stays inside its literal. The
// callers pass lists that hold at least one value; an empty one would give "()".
std::string InList(const std::vector<std::string>& v) {
  std::string s = "(";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + SqlQuote(v[i]);
  return s + ")";
}

// "2026-12-25", "2026-12-25 01:02", "2026-12-25T01:02:03" (UTC) as a
// DateTime literal; false when it is none of these.
bool TimeLiteral(const std::string& text, std::string* sql) {
  // Hours and minutes come together or not at all, and seconds only after them. The limited digit
  // counts also keep std::stoi in range below, and only numbers reach the SQL.
  static const std::regex kTime(R"(^(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?$)");
  std::smatch m;
  if (!std::regex_match(text, m, kTime)) return false;
  // A part left out counts as 0, so a bare date means its midnight.
  auto at = [&m](size_t i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  int y = at(1), mo = at(2), d = at(3), h = at(4), mi = at(5), s = at(6);
  // A day the month does not have would be taken by the server as another.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The century rule counts within the accepted years: 2000 has a 29 February, 2100 has none.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // DateTime holds 1970 to early 2106; a year past it would wrap round.
  if (y < 1970 || y > 2105) return false;
  // The month is tested before the day because it indexes kDays; with the tests in another order,
  // month 0 or 13 would read outside the array.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap) || h > 23 || mi > 59 || s > 59) return false;
  char buf[160];
  std::snprintf(buf, sizeof buf, "toDateTime('%04d-%02d-%02d %02d:%02d:%02d', 'UTC')", y, mo, d, h, mi, s);
  *sql = buf;
  return true;
}

// Three conditions, each put whole into a query. `requests` contains everything in `rows`;
// `executions` does not, so the statements query applies `rows` to its inner WHERE and
// `executions` to the grouped result.
struct Where {
  std::string rows;      // machine, connection, time: every table
  std::string requests;  // and the request filters: totals, kinds, errors
  std::string executions;// the execution filters (HAVING of the statements)
};

// ClickHouse's JSON has null where a number is not finite, and that reads as 0 here.
double Ms(const nlohmann::json& v) { return v.is_number() ? v.get<double>() : 0.0; }
// Only a JSON number counts: a 64-bit count that arrived quoted as a string would read as 0, so
// the answers must carry them unquoted.
uint64_t U(const nlohmann::json& v) { return v.is_number() ? v.get<uint64_t>() : 0; }

// `row` must hold every column of TimeColumns, since reading a missing key of a const json object
// is undefined. The mean is worked out here from the exact sum: 4500 µs over 3 timed requests is
// 4.5 ms in all and 1.5 ms each.
nlohmann::json TimeJson(const nlohmann::json& row) {
  uint64_t timed = U(row["n_timed"]);
  double total = U(row["total_us"]) / 1000.0;
  nlohmann::json j{{"timed", timed},
                        {"total_ms", total},
                        {"mean_ms", timed ? total / double(timed) : 0.0},
                        {"p50_ms", Ms(row["p50_ms"])},
                        {"p95_ms", Ms(row["p95_ms"])},
                        {"p99_ms", Ms(row["p99_ms"])},
                        {"max_ms", Ms(row["max_ms"])}};
  // As the local summary marks percentiles that are within 1% only.
  if (U(row["folded"])) j["percentiles_exact"] = false;
  return j;
}

// Runs one SELECT and hands back its rows. Rows has already written its message to `err` when it
// returns false, so a caller can chain calls and just return. It keeps references only: the client
// and the stream must outlive it.
class Remote {
 public:
  Remote(ClickHouseClient& c, std::ostream& err) : client_(c), err_(err) {}
  bool Rows(const std::string& sql, nlohmann::json* rows) {
    std::string text;
    if (!client_.Query(sql + " FORMAT JSON", &text)) {
      err_ << "qxtrace: " << client_.LastError() << '\n';
      return false;
    }
    // FORMAT JSON puts the rows under "data", as objects keyed by column alias. at() throws when
    // that key is absent, so an answer of another shape ends in the same message as one that does
    // not parse.
    try {
      *rows = nlohmann::json::parse(text).at("data");
    } catch (const std::exception& e) {
      // The parser's message quotes what it read last, which may be megabytes.
      std::string what = e.what();
      // When the marker is not found this is npos, and the min below then cuts the message at 200
      // characters.
      size_t quoted = what.find("; last read:");
      err_ << "qxtrace: the ClickHouse server's answer is not the JSON asked for: "
           << what.substr(0, std::min<size_t>(quoted, 200)) << '\n';
      return false;
    }
    return true;
  }

 private:
  ClickHouseClient& client_;
  std::ostream& err_;
};

// A time of requests none of which showed one is no time ("-"), as in the
// local summary.
std::string Time(bool timed, const nlohmann::json& ms) { return TextTable::Ms(timed, ms.get<double>()); }

// Reads the document built by RunRemoteSummary, keys and types alike, so a field changed there
// must change here too. The rows are printed in the order the server sorted them.
void PrintText(const nlohmann::json& j, size_t top, std::ostream& out) {
  auto limit = [top](const nlohmann::json& a) { return top == 0 ? a.size() : std::min(a.size(), top); };
  const auto& t = j["totals"];
  out << "Shipped requests\n  requests: " << t["requests"].get<uint64_t>() << ", errors: " << t["errors"].get<uint64_t>()
      << ", driver time: " << Time(t["timed_requests"].get<uint64_t>() > 0, t["driver_ms"]) << " ms";
  if (t["timed_requests"] != t["requests"]) out << " (" << t["timed_requests"].get<uint64_t>() << " of them timed)";
  out << ", machines: " << j["hosts"].size() << ", logs: " << t["logs"].get<uint64_t>() << '\n';

  out << "\nConnections\n";
  TextTable conns({"host", "connection", "file", ">sessions", ">requests", ">errors", ">driver ms"}, 40);
  const auto& cs = j["connections"];
  for (size_t i = 0; i < limit(cs); ++i) {
    const auto& c = cs[i];
    conns.Add({c["host"], c["connection"], c["file"], std::to_string(c["sessions"].get<uint64_t>()),
               std::to_string(c["requests"].get<uint64_t>()), std::to_string(c["errors"].get<uint64_t>()),
               Time(c["timed"].get<bool>(), c["driver_ms"])});
  }
  conns.Print(out);

  out << "\nRequests by kind\n";
  TextTable kinds({"kind", ">count", ">errors", ">total ms", ">mean", ">p50", ">p95", ">p99", ">max"});
  for (size_t i = 0; i < limit(j["kinds"]); ++i) {
    const auto& k = j["kinds"][i];
    std::string name = k["kind"].get<std::string>();
    // A kind with a dbi shows both, the dbi in parentheses; a row with neither shows as
    // "(untitled)".
    if (!k["dbi"].get<std::string>().empty()) name += " (" + k["dbi"].get<std::string>() + ")";
    const bool timed = k["timed"].get<uint64_t>() > 0;
    kinds.Add({name.empty() ? "(untitled)" : name, std::to_string(k["count"].get<uint64_t>()),
               std::to_string(k["errors"].get<uint64_t>()), Time(timed, k["total_ms"]), Time(timed, k["mean_ms"]),
               Time(timed, k["p50_ms"]), Time(timed, k["p95_ms"]), Time(timed, k["p99_ms"]),
               Time(timed, k["max_ms"])});
  }
  kinds.Print(out);

  out << "\nStatements by total time\n";
  TextTable st({"fingerprint", ">count", ">errors", ">total ms", ">mean", ">p95", ">max", ">rows"});
  for (size_t i = 0; i < limit(j["statements"]); ++i) {
    const auto& s = j["statements"][i];
    const bool timed = s["timed"].get<uint64_t>() > 0;
    st.Add({TextTable::OneLine(s["fingerprint"]), std::to_string(s["count"].get<uint64_t>()),
            std::to_string(s["errors"].get<uint64_t>()), Time(timed, s["total_ms"]), Time(timed, s["mean_ms"]),
            Time(timed, s["p95_ms"]), Time(timed, s["max_ms"]), std::to_string(s["rows"].get<int64_t>())});
  }
  st.Print(out);

  out << "\nErrors\n";
  TextTable er({">rc", ">db error", "message", ">count", "first on"});
  for (size_t i = 0; i < limit(j["errors"]); ++i) {
    const auto& e = j["errors"][i];
    er.Add({std::to_string(e["rc"].get<int64_t>()), std::to_string(e["db_error"].get<int64_t>()),
            TextTable::OneLine(e["message"]), std::to_string(e["count"].get<uint64_t>()), e["first"]["host"]});
  }
  er.Print(out);
}

}  // namespace

// Checks the arguments, then the server, then runs all the queries, and only then opens the
// output. Returns 2 for a bad argument or an output that cannot be written, 3 when the server or
// its schema fails, and 0 otherwise, even when nothing matched.
int RunRemoteSummary(const RemoteSummaryJob& job, std::ostream& out, std::ostream& err) {
  ClickHouseLogin login;
  std::string error;
  if (!CheckServerUrl(job.url, &error) || !LoadLogin(job.credentials, &login, &error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }
  Where w;
  // The constant 1 keeps the WHERE valid when no filter is given, and lets every other condition
  // simply follow with AND.
  std::vector<std::string> rows{"1"};
  if (!job.hosts.empty()) rows.push_back("host IN " + InList(job.hosts));
  // The start is included and the end is not, so a run until 2026-12-25 and one since 2026-12-25
  // share no request.
  for (const auto& [text, op] : {std::make_pair(job.since, ">="), std::make_pair(job.until, "<")}) {
    if (text.empty()) continue;
    std::string lit;
    if (!TimeLiteral(text, &lit)) {
      err << "qxtrace: " << text << " is not a UTC date and time from 1970 to 2105 such as 2026-12-25 or 2026-12-25 13:30\n";
      return 2;
    }
    rows.push_back(std::string("start_time ") + op + " " + lit);
  }
  const Filters& f = job.filters;
  if (!f.connections.empty()) {
    std::vector<std::string> norm;
    for (const auto& c : f.connections) norm.push_back(NormalPrefix(c));
    // Leading zeros are dropped on the server's side as NormalPrefix's result must have them
    // dropped: "0012" compares as "12", and "000", which would become empty, as "0".
    rows.push_back("if(replaceRegexpOne(connection, '^0+', '') = '', '0', replaceRegexpOne(connection, '^0+', '')) IN " +
                   InList(norm));
  }
  // `requests` is a copy taken at this point: a condition added to `rows` further down would miss
  // the totals, kinds and errors.
  std::vector<std::string> requests = rows, execs{"1"};
  if (!f.kinds.empty()) {
    std::vector<std::string> up;
    for (const auto& k : f.kinds) up.push_back(Upper(k));
    // The outer parentheses are needed because the parts are joined by AND, which binds tighter
    // than OR. The test for an empty dbi keeps an empty name in the list from matching every
    // request without one.
    requests.push_back("(upper(kind) IN " + InList(up) + " OR (dbi != '' AND upper(dbi) IN " + InList(up) + "))");
    execs.push_back("upper(x_kind) IN " + InList(up));
  }
  if (f.min_ms >= 0) {
    // A negative min_ms means no such filter, while 0 still drops untimed requests. Here a
    // request's own time counts, below the sum over its execution: with a limit of 10 ms, an
    // execution of 6 and 7 ms stays among the statements though neither request passes alone.
    requests.push_back("timed = 1 AND driver_us / 1000 >= " + Literal(f.min_ms));
    execs.push_back("x_timed = 1 AND x_us / 1000 >= " + Literal(f.min_ms));
  }
  if (f.errors_only) {
    requests.push_back("error = 1");
    execs.push_back("x_error = 1");
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& c : v) s += (s.empty() ? "" : " AND ") + c;
    return s;
  };
  w.rows = join(rows);
  w.requests = join(requests);
  w.executions = join(execs);

  ClickHouseClient client(job.url, login);
  std::string version;
  if (!client.Version(&version)) {
    err << "qxtrace: " << client.LastError() << '\n';
    return 3;
  }
  if (!CheckSchema(client, job.database, &error)) {
    // A failure of the client explains more than the schema check can; `error` is used when the
    // server answered but its tables did not fit.
    err << "qxtrace: " << (client.LastFailure() != ClickHouseClient::Failure::kNone ? client.LastError() : error)
        << '\n';
    return 3;
  }
  const std::string table = SqlName(job.database) + ".`requests`";
  Remote remote(client, err);
  nlohmann::json totals, hosts, conns, kinds, statements, errors;
  // The && stops at the first query that fails, so one message is printed. The hosts query takes
  // w.rows only, so a machine stays listed even if the kind, time or error filters leave it no
  // request. The statements query first folds an execution's requests into one row, whose kind is
  // that of its first request by offset, and then groups those rows by fingerprint; its count is
  // thus of executions, not requests.
  bool ok =
      remote.Rows("SELECT count() AS requests, countIf(error = 1) AS errors, countIf(timed = 1) AS timed_requests, "
                  "sumIf(driver_us, timed = 1) AS sum_us, uniqExact(host, log_id) AS logs FROM " + table +
                      " WHERE " + w.requests,
                  &totals) &&
      remote.Rows("SELECT host, count() AS requests, uniqExact(log_id) AS logs, toString(min(start_time)) AS first, "
                  "toString(max(start_time)) AS last FROM " + table + " WHERE " + w.rows +
                      " GROUP BY host ORDER BY host",
                  &hosts) &&
      remote.Rows("SELECT host, any(log_file) AS file, connection, max(session) AS sessions, count() AS requests, "
                  "countIf(error = 1) AS errors, max(timed) AS any_timed, sumIf(driver_us, timed = 1) AS sum_us, "
                  "toString(min(start_time)) AS first FROM " + table + " WHERE " + w.requests +
                      " GROUP BY host, log_id, connection ORDER BY min(start_time), host, log_id, min(offset)",
                  &conns) &&
      remote.Rows("SELECT kind, dbi, count() AS count, countIf(error = 1) AS errors, " +
                      TimeColumns("driver_us", "timed = 1") + " FROM " + table + " WHERE " + w.requests +
                      " GROUP BY kind, dbi ORDER BY total_us DESC, count DESC, kind, dbi",
                  &kinds) &&
      remote.Rows("SELECT x_fingerprint AS fingerprint, count() AS count, countIf(x_error = 1) AS errors, "
                  "sum(x_rows) AS sum_rows, argMaxIf(x_example, x_us, x_example != '') AS example, " +
                      TimeColumns("x_us", "x_timed = 1") +
                      " FROM (SELECT any(fingerprint) AS x_fingerprint, argMin(kind, offset) AS x_kind, "
                      "sum(driver_us) AS x_us, max(timed) AS x_timed, max(error) AS x_error, "
                      "sum(execution_rows) AS x_rows, anyIf(text, own_statement = 1) AS x_example FROM " +
                      table + " WHERE execution != 0 AND " + w.rows +
                      " GROUP BY host, connection, execution HAVING " + w.executions +
                      ") GROUP BY x_fingerprint ORDER BY total_us DESC, count DESC, fingerprint",
                  &statements) &&
      remote.Rows("SELECT rc, db_error, message, count() AS count, argMin(host, (start_time, start_time_us)) AS first_host, "
                  "argMin(log_file, (start_time, start_time_us)) AS first_file, argMin(line, (start_time, start_time_us)) AS "
                  "first_line FROM " + table + " WHERE error = 1 AND " + w.requests +
                      " GROUP BY rc, db_error, message ORDER BY count DESC, rc, db_error, message",
                  &errors);
  if (!ok) return 3;

  nlohmann::json j;
  // An aggregate without GROUP BY gives one row even over no rows, so at(0) holds when the filters
  // match nothing.
  const auto& t = totals.at(0);
  j["source"] = {{"url", job.url}, {"database", job.database}};
  j["totals"] = {{"requests", U(t["requests"])},
                 {"errors", U(t["errors"])},
                 {"timed_requests", U(t["timed_requests"])},
                 {"driver_ms", U(t["sum_us"]) / 1000.0},
                 {"logs", U(t["logs"])}};
  j["hosts"] = hosts;
  j["connections"] = nlohmann::json::array();
  for (const auto& c : conns) {
    j["connections"].push_back({{"host", c["host"]},
                                {"file", c["file"]},
                                {"connection", c["connection"]},
                                {"sessions", U(c["sessions"])},
                                {"requests", U(c["requests"])},
                                {"errors", U(c["errors"])},
                                {"timed", U(c["any_timed"]) != 0},
                                {"driver_ms", U(c["sum_us"]) / 1000.0},
                                {"first_request_time", c["first"]}});
  }
  j["kinds"] = nlohmann::json::array();
  for (const auto& k : kinds) {
    nlohmann::json o = TimeJson(k);
    o["kind"] = k["kind"];
    o["dbi"] = k["dbi"];
    o["count"] = U(k["count"]);
    o["errors"] = U(k["errors"]);
    j["kinds"].push_back(o);
  }
  j["statements"] = nlohmann::json::array();
  for (const auto& s : statements) {
    nlohmann::json o = TimeJson(s);
    o["fingerprint"] = s["fingerprint"];
    // The text of the slowest execution that has one, as chosen by argMaxIf in the query.
    o["example"] = s["example"];
    o["count"] = U(s["count"]);
    o["errors"] = U(s["errors"]);
    // Signed, unlike the counts, and 0 when the sum is not a number.
    o["rows"] = s["sum_rows"].is_number() ? s["sum_rows"].get<int64_t>() : 0;
    j["statements"].push_back(o);
  }
  j["errors"] = nlohmann::json::array();
  for (const auto& e : errors) {
    j["errors"].push_back({{"rc", e["rc"]},
                           {"db_error", e["db_error"]},
                           {"message", e["message"]},
                           {"count", U(e["count"])},
                           {"first", {{"host", e["first_host"]}, {"file", e["first_file"]}, {"line", U(e["first_line"])}}}});
  }

  // The default of 20 is for the text tables alone; JSON is cut only when a limit was asked for.
  size_t top = f.top ? f.top : 20;
  CommandOutput output;
  if (!output.Open(job.out, out, &error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }
  if (job.json) {
    if (f.top) {
      for (const char* table_name : {"connections", "kinds", "statements", "errors"}) {
        auto& a = j[table_name];
        // Cutting the tail relies on the queries' ORDER BY: it keeps the kinds and statements with
        // the most time, the most frequent errors and the earliest connections. The totals and the
        // hosts stay whole.
        if (a.size() > f.top) a.erase(a.begin() + static_cast<long>(f.top), a.end());
      }
    }
    output.Stream() << JsonDocument(j, 2) << '\n';
  } else {
    PrintText(j, top, output.Stream());
  }
  // Must come after all the writing; a failure here ends the run with 2 although the summary was
  // computed.
  if (!output.Commit(&error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }
  // As for logs: an empty summary alone would look like nothing shipped.
  const bool selected = f.Any() || !job.hosts.empty() || !job.since.empty() || !job.until.empty();
  if (selected && j["totals"]["requests"] == 0) err << "qxtrace: the filters keep none of the shipped requests\n";
  return 0;
}

}  // namespace qxtrace
