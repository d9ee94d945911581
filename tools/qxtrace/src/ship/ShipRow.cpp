// A request as a row of the fleet table.
#include "ship/ShipRow.h"

#include <cmath>
#include <cstdio>

#include "analysis/Fingerprint.h"
#include "analysis/Summary.h"
#include "outputs/export/OtlpSemantics.h"

namespace qxtrace {

namespace {

// TabSeparated escaping: the characters that would end a field or a row.
void Field(std::string& out, const std::string& s) {
  for (char c : s) {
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
  out += std::to_string(v);
  out += '\t';
}

// Times the log shows with three decimals; "%.3f" gives them back as the
// log wrote them, and the reader's double of the same text.
void Ms(std::string& out, const OptionalMs& v) {
  if (!v.shown) {
    out += "\\N\t";
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.3f\t", v.ms);
  out += buf;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

uint64_t Fnv1a64(const void* data, size_t size, uint64_t seed) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t h = seed;
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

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
      {"statement_offset", "UInt64"},
      {"statement_seq", "UInt64"},
      {"statement_kind", "String"},
      {"statement_fingerprint", "String"},
      {"statement_fingerprint_hash", "UInt64"},
      {"statement_rows", "Int64"},
      {"checkpoint", "UInt64"},
  };
  return columns;
}

void RowMapper::OnSession(const SessionStart& s) {
  int64_t ns = BannerNanos(s.date_time);
  if (ns >= 0) banners_[s.connection + '\n' + std::to_string(s.session)] = ns - int64_t(id_.utc_offset_minutes) * 60 * 1000000000;
  // A new session ends the statement that was running, as in the summary.
  auto it = conns_.find(s.connection);
  if (it != conns_.end()) it->second.exec = Execution();
}

RowMapper::Conn& RowMapper::ConnOf(const std::string& connection, int session) {
  Conn& c = conns_[connection];
  if (c.session != session) {
    c.session = session;
    auto b = banners_.find(connection + '\n' + std::to_string(session));
    if (b != banners_.end()) {
      c.base_ns = b->second;
      c.time_source = "banner";
    } else {
      c.base_ns = id_.file_time_ns;
      c.time_source = "file";
    }
  }
  return c;
}

const std::string& RowMapper::CachedFingerprint(const std::string& text) {
  auto it = fingerprints_.find(text);
  if (it != fingerprints_.end()) return it->second;
  if (fingerprints_.size() >= 4096) fingerprints_.clear();
  return fingerprints_.emplace(text, Fingerprint(text)).first->second;
}

std::string RowMapper::Row(const RequestRecord& r) {
  Conn& c = ConnOf(r.connection, r.session);

  // The statement's execution, exactly as the summary groups it: its own
  // request starts it, the requests that work on its result join it,
  // anything else ends it.
  std::string fingerprint;
  uint64_t fingerprint_hash = 0;
  int64_t statement_rows = 0;
  bool member = false;
  if (r.statement && !r.text.empty()) {
    fingerprint = CachedFingerprint(r.text);
    fingerprint_hash = Fnv1a64(fingerprint.data(), fingerprint.size());
    c.exec = Execution{r.offset, r.seq, r.kind, fingerprint, fingerprint_hash};
    member = true;
  } else if (c.exec.offset != 0 && IsFollowUp(r)) {
    member = true;
    if (r.kind == "GET AFFECTED ROWS" && r.rows > 0) statement_rows = r.rows;
    if (r.kind.rfind("FETCH ", 0) == 0 && r.rows == 1) statement_rows = 1;
  } else {
    c.exec = Execution();
  }

  int64_t start_ns = c.base_ns + std::llround(r.start_ms * 1e6);
  int64_t seconds = FloorDiv(start_ns, 1000000000);
  int64_t micros = (start_ns - seconds * 1000000000) / 1000;
  if (seconds < 0) seconds = 0, micros = 0;  // DateTime holds nothing before 1970

  std::string row;
  row.reserve(256 + r.text.size() + r.message.size());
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
  Ms(row, r.driver_ms);
  Ms(row, r.total_ms);
  Number(row, static_cast<long long>(r.driver_ms.shown ? std::llround(r.driver_ms.ms * 1000.0) : 0));
  Number(row, r.driver_ms.shown ? 1 : 0);
  Number(row, r.rc);
  Number(row, r.db_error);
  Field(row, r.message);
  Number(row, r.error ? 1 : 0);
  if (r.rows >= 0) Number(row, static_cast<long long>(r.rows)); else row += "\\N\t";
  if (r.driver_ms.shown) {
    OptionalMs s;
    s.Set(r.start_ms);
    Ms(row, s);
  } else {
    row += "\\N\t";
  }
  Number(row, static_cast<long long>(seconds));
  Number(row, static_cast<long long>(micros));
  Field(row, c.time_source);
  Field(row, fingerprint);
  Number(row, fingerprint_hash);
  Number(row, member ? c.exec.offset : 0);
  Number(row, member ? c.exec.seq : 0);
  Field(row, member ? c.exec.kind : std::string());
  Field(row, member ? c.exec.fingerprint : std::string());
  Number(row, member ? c.exec.fingerprint_hash : 0);
  Number(row, static_cast<long long>(statement_rows));
  return row;
}

}  // namespace qxtrace
