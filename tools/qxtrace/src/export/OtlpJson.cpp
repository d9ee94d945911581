// OpenTelemetry's OTLP/JSON (an ExportTraceServiceRequest), as an OTLP JSON
// file receiver of a Collector takes it: one resource per log file, one
// trace per connection session, one client span per request with the
// attributes of the database semantic conventions (db.system,
// db.query.text and the older db.statement, db.operation.name,
// db.response.status_code, error.type) and the log's own under "qxtra.".
// Spans are written as the records stream by.
//
// Ids are hashes of where the session stands (file, connection, session,
// banner), so the same log exported twice gives the same ids and a backend
// that receives it again sees the same traces. Times: a session starts at its
// banner's date and time, read as UTC (the banner shows neither seconds nor a
// time zone), and a request at that plus its start on the session's
// cumulative driver time. A session without a banner starts at the log
// file's last write.
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "../Exports.h"
#include "ExportRun.h"
#include "OtlpSemantics.h"

namespace qxtrace {

namespace {

std::string Hex64(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
  return buf;
}

std::string Str(const char* key, const std::string& v) {
  return std::string("{\"key\":\"") + key + "\",\"value\":{\"stringValue\":" + JsonString(v) + "}}";
}
std::string Int(const char* key, int64_t v) {
  return std::string("{\"key\":\"") + key + "\",\"value\":{\"intValue\":\"" + std::to_string(v) + "\"}}";
}
std::string Double(const char* key, double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return std::string("{\"key\":\"") + key + "\",\"value\":{\"doubleValue\":" + buf + "}}";
}
std::string Bool(const char* key, bool v) {
  return std::string("{\"key\":\"") + key + "\",\"value\":{\"boolValue\":" + (v ? "true" : "false") + "}}";
}

// The file's last write as nanoseconds since 1970, 0 when unknown.
int64_t FileTimeNanos(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto t = fs::last_write_time(fs::u8path(file), ec);
  if (ec) return 0;
  auto sys = std::chrono::system_clock::now() + (t - fs::file_time_type::clock::now());
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  return ns > 0 ? ns : 0;
}

class OtlpWriter : public LogVisitor {
 public:
  OtlpWriter(const Filters& filters, std::ostream& out) : filters_(filters), out_(out) {
    out_ << "{\"resourceSpans\":[";
  }

  void OnFileStart(const std::string& file) override {
    file_ = file;
    connections_.clear();
    sessions_.clear();
    file_nanos_ = FileTimeNanos(file);
    out_ << (files_++ ? ",\n" : "\n") << "{\"resource\":{\"attributes\":[" << Str("service.name", "qxtra") << ","
         << Str("qxtra.log.file", file) << "]},\"scopeSpans\":[{\"scope\":{\"name\":\"qxtrace\",\"version\":\"1.0\"},"
         << "\"spans\":[";
    first_span_ = true;
  }

  void OnConnection(const ConnectionInfo& c) override { connections_[{c.connection, c.session}] = c; }

  // Banners may be told before the records of the session before them have
  // all been handed over, so each session keeps its own.
  void OnSession(const SessionStart& s) override { sessions_[{s.connection, s.session}] = s; }

  void OnRequest(const RequestRecord& r) override {
    if (!filters_.Matches(r)) return;
    ++spans_;
    const ConnectionInfo* c = ConnectionOf(r.connection, r.session);
    const SessionStart* s = nullptr;
    if (auto it = sessions_.find({r.connection, r.session}); it != sessions_.end()) s = &it->second;

    std::string trace_key = file_ + "\n" + r.connection + "\n" + std::to_string(r.session) + "\n" +
                            (s ? s->date_time + "\n" + std::to_string(s->line) : std::string());
    std::string trace_id = Hex64(StableHash(trace_key, 1)) + Hex64(StableHash(trace_key, 2));
    uint64_t span = StableHash(trace_key + "\n" + std::to_string(r.seq), 3);
    if (span == 0) span = 1;  // an all-zero span id is invalid

    int64_t base = s ? BannerNanos(s->date_time) : -1;
    if (base < 0) base = file_nanos_;
    int64_t start = base + MsToMicros(r.start_ms) * 1000;
    int64_t end = start + (r.driver_ms.shown && r.driver_ms.ms > 0 ? MsToMicros(r.driver_ms.ms) * 1000 : 0);

    const std::string dbms = c ? c->dbms : std::string();
    const std::string dbparm = c ? c->dbparm : std::string();
    std::string a = Str("db.system", DbSystemOf(dbms, dbparm));
    std::string op = OperationName(r);
    if (!op.empty()) a += "," + Str("db.operation.name", op);
    if (c && !c->database.empty()) a += "," + Str("db.namespace", c->database);
    if (r.statement && !r.text.empty()) {
      a += "," + Str("db.query.text", r.text) + "," + Str("db.statement", r.text);
    } else if (!r.text.empty()) {
      a += "," + Str("qxtra.request.text", r.text);
    }
    if (r.db_error != 0) a += "," + Str("db.response.status_code", std::to_string(r.db_error));
    if (r.error) a += "," + Str("error.type", std::to_string(r.db_error != 0 ? r.db_error : r.rc));
    a += "," + Str("qxtra.connection", r.connection) + "," + Int("qxtra.session", r.session) + "," +
         Int("qxtra.seq", static_cast<int64_t>(r.seq)) + "," + Int("qxtra.log.line", static_cast<int64_t>(r.line));
    if (!r.kind.empty()) a += "," + Str("qxtra.kind", r.kind);
    if (!r.dbi.empty()) a += "," + Str("qxtra.dbi", r.dbi);
    if (!dbms.empty()) a += "," + Str("qxtra.dbms", dbms);
    if (c && !c->login.empty()) a += "," + Str("qxtra.login", c->login);
    if (s) a += "," + Str("qxtra.banner", s->date_time);
    if (r.driver_ms.shown) a += "," + Double("qxtra.driver_ms", r.driver_ms.ms);
    if (r.total_ms.shown) a += "," + Double("qxtra.total_ms", r.total_ms.ms);
    if (r.rc != 0) a += "," + Int("qxtra.rc", r.rc);
    if (r.db_error != 0) a += "," + Int("qxtra.db_error", r.db_error);
    if (!r.error && !r.message.empty()) a += "," + Str("qxtra.message", r.message);
    if (r.rows >= 0) a += "," + Int("qxtra.rows", r.rows);
    if (r.columns >= 0) a += "," + Int("qxtra.columns", r.columns);
    if (!r.driver_ms.shown) a += "," + Bool("qxtra.untimed", true);
    if (!r.complete) a += "," + Bool("qxtra.incomplete", true);

    out_ << (first_span_ ? "\n" : ",\n") << "{\"traceId\":\"" << trace_id << "\",\"spanId\":\"" << Hex64(span)
         << "\",\"name\":" << JsonString(SpanName(r)) << ",\"kind\":3,\"startTimeUnixNano\":\"" << start
         << "\",\"endTimeUnixNano\":\"" << end << "\",\"attributes\":[" << a << "]";
    if (r.error) {
      std::string message = !r.message.empty() ? r.message : "ERROR " + std::to_string(r.rc);
      out_ << ",\"status\":{\"code\":2,\"message\":" << JsonString(message) << "}";
    }
    out_ << "}";
    first_span_ = false;
  }

  void OnFileEnd(const FileStats&) override { out_ << "\n]}]}"; }

  void Finish() { out_ << "\n]}\n"; }

 private:
  const Filters& filters_;
  std::ostream& out_;
  std::string file_;
  int64_t file_nanos_ = 0;
  // The connect lines of the session, else of the nearest session before it
  // (a session that output switched on again has none of its own).
  const ConnectionInfo* ConnectionOf(const std::string& connection, int session) const {
    const ConnectionInfo* found = nullptr;
    for (auto it = connections_.lower_bound({connection, 0});
         it != connections_.end() && it->first.first == connection; ++it) {
      if (it->first.second > session && found) break;
      found = &it->second;
    }
    return found;
  }

  std::map<std::pair<std::string, int>, ConnectionInfo> connections_;
  std::map<std::pair<std::string, int>, SessionStart> sessions_;
  size_t files_ = 0;
  bool first_span_ = true;
  uint64_t spans_ = 0;
};

}  // namespace

int WriteOtlpJson(const ExportJob& job, std::ostream& err) {
  return RunExport(job, err, [&](std::ostream& out, std::string* error) {
    OtlpWriter writer(job.filters, out);
    std::vector<FileStats> stats;
    if (!ReadLogs(job.logs, job.read, writer, &stats, error)) return false;
    writer.Finish();
    return true;
  });
}

}  // namespace qxtrace
