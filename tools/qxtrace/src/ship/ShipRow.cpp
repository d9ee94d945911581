// An annotated request as a row of the fleet table.
#include "ship/ShipRow.h"

#include <charconv>
#include <cstdio>

namespace qxtrace {

namespace {

// TabSeparated escaping: the characters that would end a field or a row.
// Most texts hold none of them and go as they are.
void Field(std::string& out, const std::string& s) {
  size_t clean = 0;
  while (clean < s.size()) {
    char c = s[clean];
    if (c == '\\' || c == '\t' || c == '\n' || c == '\r' || c == '\0') break;
    ++clean;
  }
  out.append(s, 0, clean);
  for (size_t i = clean; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  out += '\t';
}

template <typename T>
void Number(std::string& out, T v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
  out += '\t';
}

// Times the log shows with three decimals: whole microseconds written as
// milliseconds, the text the log has and the reader's double of it.
void Ms(std::string& out, bool shown, double ms) {
  if (!shown) {
    out += "\\N\t";
    return;
  }
  int64_t us = MsToMicros(ms);
  if (us < 0) {
    out += '-';
    us = -us;
  }
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, us / 1000).ptr;
  out.append(buf, end);
  char frac[5] = {'.', char('0' + us % 1000 / 100), char('0' + us % 100 / 10), char('0' + us % 10), '\t'};
  out.append(frac, 5);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

const std::vector<ShipColumn>& ShipColumns() {
  static const std::vector<ShipColumn> columns{
      {"host", "String"},
      {"log_id", "UInt64"},
      {"log_file", "String"},
      {"log_generation", "UInt64"},
      {"offset", "UInt64"},
      {"line", "UInt64"},
      {"connection", "String"},
      {"session", "UInt32"},
      {"seq", "UInt64"},
      {"kind", "String"},
      {"dbi", "String"},
      {"text", "String"},
      {"driver_ms", "Nullable(Float64)"},
      {"total_ms", "Nullable(Float64)"},
      {"driver_us", "Int64"},
      {"timed", "UInt8"},
      {"rc", "Int32"},
      {"db_error", "Int32"},
      {"message", "String"},
      {"error", "UInt8"},
      {"rows", "Nullable(Int64)"},
      {"start_ms", "Nullable(Float64)"},
      {"start_time", "DateTime('UTC')"},
      {"start_time_us", "UInt32"},
      {"time_source", "String"},
      {"fingerprint", "String"},
      {"fingerprint_hash", "UInt64"},
      {"statement_seq", "UInt64"},
      {"own_statement", "UInt8"},
      {"execution", "UInt64"},
      {"execution_rows", "Int64"},
      {"checkpoint", "UInt64"},
  };
  return columns;
}

void RowMapper::OnSession(const SessionStart& s) {
  bannered_.insert(s.connection + '\n' + std::to_string(s.session));
  last_session_ = -1;
}

void RowMapper::Row(const AnnotatedRequest& a, std::string& row) {
  const RequestRecord& r = a.record;
  // What the request adds to its execution's rows, as the summary counts
  // them: affected rows, and each fetch that delivered a row.
  int64_t execution_rows = 0;
  if (a.execution != 0) {
    if (a.kind == RequestKind::kAffectedRows && r.rows > 0) execution_rows = r.rows;
    if (a.kind == RequestKind::kFetch && r.rows == 1) execution_rows = 1;
  }
  // Whether the session had a banner: asked once per session.
  if (r.session != last_session_ || r.connection != last_connection_) {
    last_connection_ = r.connection;
    last_session_ = r.session;
    last_bannered_ = bannered_.count(r.connection + '\n' + std::to_string(r.session)) != 0;
  }
  const char* source = a.time_of_day ? "stamp" : a.start_ns == kUnknownTime ? "none" : last_bannered_ ? "banner" : "file";
  int64_t start_ns = a.start_ns == kUnknownTime ? 0 : a.start_ns;
  int64_t seconds = FloorDiv(start_ns, 1000000000);
  int64_t micros = (start_ns - seconds * 1000000000) / 1000;
  if (seconds < 0) seconds = 0, micros = 0;  // DateTime holds nothing before 1970

  row.clear();
  Field(row, id_.host);
  Number(row, id_.log_id);
  Field(row, id_.file);
  Number(row, id_.generation);
  Number(row, r.offset);
  Number(row, r.line);
  Field(row, r.connection);
  Number(row, r.session);
  Number(row, r.seq);
  Field(row, r.kind);
  Field(row, r.dbi);
  Field(row, r.text);
  Ms(row, r.driver_ms.shown, r.driver_ms.ms);
  Ms(row, r.total_ms.shown, r.total_ms.ms);
  Number(row, static_cast<long long>(r.driver_ms.shown ? MsToMicros(r.driver_ms.ms) : 0));
  Number(row, r.driver_ms.shown ? 1 : 0);
  Number(row, r.rc);
  Number(row, r.db_error);
  Field(row, r.message);
  Number(row, r.error ? 1 : 0);
  if (r.rows >= 0) {
    Number(row, static_cast<long long>(r.rows));
  } else {
    row += "\\N\t";
  }
  Ms(row, r.driver_ms.shown, r.start_ms);
  Number(row, static_cast<long long>(seconds));
  Number(row, static_cast<long long>(micros));
  Field(row, source);
  Field(row, a.statement.fingerprint);
  Number(row, a.statement.fingerprint_hash);
  Number(row, a.statement.seq);
  Number(row, a.own_statement ? 1 : 0);
  Number(row, a.execution);
  Number(row, static_cast<long long>(execution_rows));
}

}  // namespace qxtrace
