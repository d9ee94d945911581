// OpenTelemetry's OTLP/JSON as a Collector's OTLP JSON file receiver takes
// it: a JSON Lines file, each line one ExportTraceServiceRequest of at most
// a few hundred kilobytes (the receiver reads line by line, and cuts lines
// past its size limit), with the resource of its log file. One trace per
// connection session, one client span per request with the
// attributes of the database semantic conventions (db.system,
// db.query.text and the older db.statement, db.operation.name,
// db.namespace, server.address, db.response.status_code, error.type) and
// the log's own under "qxtra.". An execute carries the text of the
// statement prepared before it; the other requests that work on a statement
// (fetches, describe, commit) point to its span with qxtra.statement.seq.
// Spans are written as the records stream by;
// what is kept per connection is only its current session's.
//
// Ids are hashes of where the session stands (file, connection, session,
// banner), so the same log exported twice gives the same ids and a backend
// that receives it again sees the same traces. Span times are the
// annotation's wall-clock start: the logged time of day, else the session's
// banner (in the zone of --utc-offset) or the file's last write plus the
// request's place on the session's cumulative driver time.
#include <iterator>
#include <map>
#include <string>

#include "analysis/StableHash.h"
#include "outputs/JsonText.h"
#include "outputs/MsFormat.h"
#include "outputs/Writers.h"
#include "outputs/export/OtlpSemantics.h"

namespace qxtrace {

namespace {

// A line is written once its spans reach this size.
constexpr size_t kLineBytes = 256 * 1024;

void Hex64(std::string& out, uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 15];
}

// Attributes, appended to a list that already holds at least one.
void Key(std::string& b, const char* key) {
  b += ",{\"key\":\"";
  b += key;
  b += "\",\"value\":{";
}
void Str(std::string& b, const char* key, std::string_view v) {
  Key(b, key);
  b += "\"stringValue\":";
  AppendJsonString(b, v);
  b += "}}";
}
// Texts of any length (a statement of megabytes) are cut with a marker: a
// span stays small enough for a Collector's batch, and the whole text is in
// the log and in `requests`.
constexpr size_t kMaxAttributeText = 16384;
void Text(std::string& b, const char* key, std::string_view v) {
  if (v.size() <= kMaxAttributeText) Str(b, key, v);
  else Str(b, key, CapText(v, kMaxAttributeText));
}
void Int(std::string& b, const char* key, int64_t v) {
  Key(b, key);
  b += "\"intValue\":\"";
  AppendDecimal(b, v);
  b += "\"}}";
}
void Milliseconds(std::string& b, const char* key, double ms) {
  Key(b, key);
  b += "\"doubleValue\":";
  b += FormatMs(ms);
  b += "}}";
}
void True(std::string& b, const char* key) {
  Key(b, key);
  b += "\"boolValue\":true}}";
}

class OtlpWriter : public AnnotatedVisitor {
 public:
  explicit OtlpWriter(std::ostream& out) : out_(out) {}

  bool OnFileStart(const std::string& file) override {
    file_ = file;
    connections_.clear();
    banners_.clear();
    current_.clear();
    last_ = nullptr;
    head_ = "{\"resourceSpans\":[{\"resource\":{\"attributes\":[{\"key\":\"service.name\",\"value\":"
            "{\"stringValue\":\"qxtra\"}}";
    Str(head_, "qxtra.log.file", file);
    head_ += "]},\"scopeSpans\":[{\"scope\":{\"name\":\"qxtrace\",\"version\":\"1.0\"},\"spans\":[";
    return true;
  }

  // Banners and connect lines may be told before the records of the session
  // before them have all been handed over, so each session keeps its own
  // until the connection's records have moved past it.
  bool OnConnection(const ConnectionInfo& c) override {
    connections_[{c.connection, c.session}] = c;
    return true;
  }
  bool OnSession(const SessionStart& s) override {
    banners_[{s.connection, s.session}] = s;
    return true;
  }

  bool OnRequest(const AnnotatedRequest& a) override {
    if (!a.kept) return true;
    const RequestRecord& r = a.record;
    Session& s = SessionOf(r.connection, r.session);
    // An execute runs the statement prepared before it: it gets its text.
    // The other requests that work on it point to the span that has it.
    const bool own = a.own_statement;
    const std::string& query = QueryOf(a);

    span_key_.clear();
    AppendDecimal(span_key_, static_cast<int64_t>(r.seq));
    uint64_t span = StableHashEnd(StableHashAdd(s.span_hash, span_key_));
    if (span == 0) span = 1;  // an all-zero span id is invalid
    int64_t start = a.start_ns;
    int64_t end = start + (r.driver_ms.shown && r.driver_ms.ms > 0 ? MsToMicros(r.driver_ms.ms) * 1000 : 0);

    std::string& b = batch_;
    if (!b.empty()) b += ',';
    b += "{\"traceId\":\"";
    b += s.trace_id;
    b += "\",\"spanId\":\"";
    Hex64(b, span);
    b += "\",\"name\":";
    AppendJsonString(b, SpanName(r, query));
    b += ",\"kind\":3,\"startTimeUnixNano\":\"";
    AppendDecimal(b, start);
    b += "\",\"endTimeUnixNano\":\"";
    AppendDecimal(b, end);
    b += "\",\"attributes\":[";
    b += s.attributes;  // begins with db.system, so the list is never empty
    std::string op = OperationName(r, query);
    if (!op.empty()) Str(b, "db.operation.name", op);
    if (!query.empty()) {
      Text(b, "db.query.text", query);
      Text(b, "db.statement", query);
    }
    if (!own && !r.text.empty()) Text(b, "qxtra.request.text", r.text);
    if (!own && a.statement.Known()) Int(b, "qxtra.statement.seq", static_cast<int64_t>(a.statement.seq));
    if (r.db_error != 0) Str(b, "db.response.status_code", std::to_string(r.db_error));
    if (r.error) Str(b, "error.type", std::to_string(r.db_error != 0 ? r.db_error : r.rc));
    Int(b, "qxtra.seq", static_cast<int64_t>(r.seq));
    Int(b, "qxtra.log.line", static_cast<int64_t>(r.line));
    if (!r.kind.empty()) Str(b, "qxtra.kind", r.kind);
    if (!r.dbi.empty()) Str(b, "qxtra.dbi", r.dbi);
    if (r.driver_ms.shown) Milliseconds(b, "qxtra.driver_ms", r.driver_ms.ms);
    else True(b, "qxtra.untimed");
    if (r.total_ms.shown) Milliseconds(b, "qxtra.total_ms", r.total_ms.ms);
    if (r.rc != 0) Int(b, "qxtra.rc", r.rc);
    if (r.db_error != 0) Int(b, "qxtra.db_error", r.db_error);
    if (!r.error && !r.message.empty()) Text(b, "qxtra.message", r.message);
    if (r.rows >= 0) Int(b, "qxtra.rows", r.rows);
    if (r.columns >= 0) Int(b, "qxtra.columns", r.columns);
    if (r.in_flight) True(b, "qxtra.in_flight");
    b += "]";
    if (r.error) {
      b += ",\"status\":{\"code\":2,\"message\":";
      AppendJsonString(b, !r.message.empty() ? CapText(r.message, kMaxAttributeText) : "ERROR " + std::to_string(r.rc));
      b += "}";
    }
    b += "}";
    return b.size() < kLineBytes || Flush();
  }

  bool OnFileEnd(const FileStats&) override { return Flush(); }

 private:
  // One line: the file's resource with the spans gathered since the last.
  // A failed write stops the read at once.
  bool Flush() {
    if (batch_.empty()) return true;
    out_ << head_ << batch_ << "]}]}]}\n";
    batch_.clear();
    return out_ ? true : Fail("writing the output failed");
  }

  // What every span of one connection session shares.
  struct Session {
    int session = 0;
    std::string key;         // what its ids are hashed from
    std::string trace_id;
    uint64_t span_hash = 0;  // the span ids' hash state after the key
    std::string attributes;  // its part of each span's attribute list
  };

  Session& SessionOf(const std::string& connection, int session) {
    // Requests of one connection come in runs: its session is tried first.
    if (last_ && last_->session == session && !last_->trace_id.empty() && last_connection_ == connection) {
      return *last_;
    }
    Session& s = current_[connection];
    last_ = &s;
    last_connection_ = connection;
    if (s.session == session && !s.trace_id.empty()) return s;
    // The connection's records have moved on to this session: what was kept
    // for the ones before it is no longer needed.
    Forget(connection, session);
    const SessionStart* banner = nullptr;
    if (auto it = banners_.find({connection, session}); it != banners_.end()) banner = &it->second;
    const ConnectionInfo* c = ConnectionOf(connection, session);

    s = Session{};
    s.session = session;
    s.key = file_ + "\n" + connection + "\n" + std::to_string(session) + "\n" +
            (banner ? banner->date_time + "\n" + std::to_string(banner->line) : std::string()) + "\n";
    Hex64(s.trace_id, StableHash(s.key, 1));
    Hex64(s.trace_id, StableHash(s.key, 2));
    s.span_hash = StableHashAdd(StableHashBegin(3), s.key);

    std::string& a = s.attributes;
    a = "{\"key\":\"db.system\",\"value\":{\"stringValue\":";
    AppendJsonString(a, DbSystemOf(c ? c->dbms : "", c ? c->dbparm : ""));
    a += "}}";
    if (c && !c->database.empty()) Str(a, "db.namespace", c->database);
    if (c && !c->server.empty()) Str(a, "server.address", c->server);
    Str(a, "qxtra.connection", connection);
    Int(a, "qxtra.session", session);
    if (c && !c->dbms.empty()) Str(a, "qxtra.dbms", c->dbms);
    if (c && !c->login.empty()) Str(a, "qxtra.login", c->login);
    if (banner) Str(a, "qxtra.banner", banner->date_time);
    return s;
  }

  // The connect lines of the session, else of the nearest session before it
  // (a session that output switched on again has none of its own).
  const ConnectionInfo* ConnectionOf(const std::string& connection, int session) const {
    const ConnectionInfo* found = nullptr;
    for (auto it = connections_.lower_bound({connection, 0});
         it != connections_.end() && it->first.first == connection && it->first.second <= session; ++it) {
      found = &it->second;
    }
    return found;
  }

  // Drops the banners of the connection's earlier sessions, and its connect
  // lines but for the latest before `session`, which a later session may
  // still need.
  void Forget(const std::string& connection, int session) {
    banners_.erase(banners_.lower_bound({connection, 0}), banners_.lower_bound({connection, session}));
    auto first = connections_.lower_bound({connection, 0});
    auto keep = connections_.lower_bound({connection, session});
    if (keep == connections_.end() || keep->first != std::make_pair(connection, session)) {
      if (keep != first) {
        auto before = std::prev(keep);
        if (before->first.first == connection) keep = before;
      }
    }
    connections_.erase(first, keep);
  }

  std::ostream& out_;
  std::string file_;
  std::map<std::pair<std::string, int>, ConnectionInfo> connections_;
  std::map<std::pair<std::string, int>, SessionStart> banners_;
  std::map<std::string, Session> current_;
  Session* last_ = nullptr;  // of the last request (a map's elements stay where they are)
  std::string last_connection_;
  std::string head_;   // a line's beginning, up to its spans
  std::string batch_;  // the spans of the line being gathered
  std::string span_key_;  // the digits of a span's number, hashed after its session's key
};

}  // namespace

int WriteOtlpJson(const CommandJob&, const ReadInto& read, std::ostream& out, std::string* error) {
  OtlpWriter writer(out);
  return read(writer, error) ? 0 : ReadFailureCode(writer);
}

}  // namespace qxtrace
