// The Trace Event Format JSON that Perfetto's UI and chrome://tracing open:
// one process per log file, one track (thread) per connection, one complete
// slice per request laid on the connection's track as the annotation placed
// it (the cumulative driver time, or the logged time of day), an execute
// named after the statement it runs, an instant mark on every error and at
// the start of every later session.
// Events are written as the records stream by; only the connections of the
// file being read are held.
#include <cstdio>
#include <map>
#include <string>

#include "outputs/JsonText.h"
#include "outputs/MsFormat.h"
#include "outputs/Writers.h"

namespace qxtrace {

namespace {

// The slice's name: what a person looks for on a track; `query` is the
// statement it runs (its own, or the one an execute runs).
std::string SliceName(const RequestRecord& r, const std::string& query) {
  std::string name = !r.kind.empty() ? r.kind : !r.dbi.empty() ? r.dbi : std::string("request");
  if (!query.empty()) name += ": " + ShortLabel(query, 60);
  return name;
}

class ChromeWriter : public AnnotatedVisitor {
 public:
  ChromeWriter(const Filters& filters, std::ostream& out) : filters_(filters), out_(out) {
    out_ << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
  }

  bool OnFileStart(const std::string& file) override {
    ++pid_;
    tracks_.clear();
    Event("{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + std::to_string(pid_) +
          ",\"tid\":0,\"args\":{\"name\":" + JsonString(file) + "}}");
    Event("{\"name\":\"process_sort_index\",\"ph\":\"M\",\"pid\":" + std::to_string(pid_) +
          ",\"tid\":0,\"args\":{\"sort_index\":" + std::to_string(pid_) + "}}");
    return Written();
  }

  bool OnConnection(const ConnectionInfo& c) override {
    if (!filters_.MatchesConnection(c.connection)) return true;
    Track& t = TrackOf(c.connection);
    if (!c.dbms.empty()) t.dbms = c.dbms;
    if (!c.login.empty()) t.login = c.login;
    return true;
  }

  bool OnSession(const SessionStart& s) override {
    if (!filters_.MatchesConnection(s.connection)) return true;
    // Kept per session: a banner may be told before the records of the
    // session before it have all been handed over.
    TrackOf(s.connection).banners[s.session] = s.date_time;
    return true;
  }

  bool OnRequest(const AnnotatedRequest& a) override {
    if (!a.kept) return true;
    const RequestRecord& r = a.record;
    ++requests_;
    Track& t = TrackOf(r.connection);
    std::string& b = buf_;
    // The mark of a later session goes on the first of its requests that
    // the filters keep.
    const bool first_of_session = r.session != t.session;
    t.session = r.session;
    if (first_of_session && r.session > 1) {
      b = "{\"name\":\"session " + std::to_string(r.session) +
          "\",\"cat\":\"session\",\"ph\":\"i\",\"s\":\"t\",\"ts\":" + std::to_string(a.track_start_us);
      Where(b, t);
      b += ",\"args\":{\"session\":" + std::to_string(r.session);
      if (auto it = t.banners.find(r.session); it != t.banners.end()) {
        b += ",\"banner\":";
        AppendJsonString(b, it->second);
      }
      b += "}}";
      Event(b);
    }
    // The connection's records have moved past its earlier sessions.
    if (first_of_session) t.banners.erase(t.banners.begin(), t.banners.lower_bound(r.session));

    // An execute is named after the statement it runs, and the other
    // requests that work on a statement point to it.
    b = "{\"name\":";
    AppendJsonString(b, SliceName(r, QueryOf(a)));
    b += ",\"cat\":\"";
    b += r.error ? "error" : a.own_statement ? "statement" : "request";
    b += "\",\"ph\":\"X\",\"ts\":" + std::to_string(a.track_start_us) + ",\"dur\":" + std::to_string(a.track_dur_us);
    Where(b, t);
    b += ",\"args\":{\"seq\":" + std::to_string(r.seq) + ",\"line\":" + std::to_string(r.line) +
         ",\"session\":" + std::to_string(r.session);
    auto text = [&](const char* key, const std::string& v) {
      if (v.empty()) return;
      b += ",\"";
      b += key;
      b += "\":";
      AppendJsonString(b, v);
    };
    text("kind", r.kind);
    text("dbi", r.dbi);
    text("text", r.text);
    if (!a.own_statement && a.statement.Known()) b += ",\"statement_seq\":" + std::to_string(a.statement.seq);
    if (r.driver_ms.shown) b += ",\"driver_ms\":" + FormatMs(r.driver_ms.ms);
    else b += ",\"untimed\":true";
    if (r.total_ms.shown) b += ",\"total_ms\":" + FormatMs(r.total_ms.ms);
    if (r.rc != 0) b += ",\"rc\":" + std::to_string(r.rc);
    if (r.db_error != 0) b += ",\"db_error\":" + std::to_string(r.db_error);
    text("message", r.message);
    if (r.rows >= 0) b += ",\"rows\":" + std::to_string(r.rows);
    if (r.columns >= 0) b += ",\"columns\":" + std::to_string(r.columns);
    if (r.in_flight) b += ",\"in_flight\":true";
    b += "}}";
    Event(b);

    if (r.error) {
      b = "{\"name\":\"ERROR " + std::to_string(r.rc);
      if (r.db_error != 0) b += " (rc " + std::to_string(r.db_error) + ")";
      b += "\",\"cat\":\"error\",\"ph\":\"i\",\"s\":\"t\",\"ts\":" + std::to_string(a.track_start_us + a.track_dur_us);
      Where(b, t);
      b += ",\"args\":{\"seq\":" + std::to_string(r.seq);
      text("message", r.message);
      b += "}}";
      Event(b);
    }
    return Written();
  }

  bool OnFileEnd(const FileStats& stats) override {
    // Tracks are named once their connect lines are known, so at the end.
    for (const auto& [connection, t] : tracks_) {
      std::string name = connection;
      if (!t.dbms.empty()) name += " " + t.dbms;
      if (!t.login.empty()) name += " " + t.login;
      std::string where = ",\"pid\":" + std::to_string(pid_) + ",\"tid\":" + std::to_string(t.tid);
      Event("{\"name\":\"thread_name\",\"ph\":\"M\"" + where + ",\"args\":{\"name\":" + JsonString(name) + "}}");
      Event("{\"name\":\"thread_sort_index\",\"ph\":\"M\"" + where + ",\"args\":{\"sort_index\":" +
            std::to_string(t.tid) + "}}");
    }
    damaged_ += stats.damage.Total();
    return Written();
  }

  void Finish() {
    out_ << "\n],\"otherData\":{\"generator\":\"qxtrace\",\"requests\":" << requests_
         << ",\"damaged\":" << damaged_ << "}}\n";
  }

 private:
  struct Track {
    int tid = 0;
    std::string dbms, login;
    std::map<int, std::string> banners;  // by session
    int session = 0;                     // of the last slice written
  };

  // A failed write stops the read at once.
  bool Written() { return out_ ? true : Fail("writing the output failed"); }

  Track& TrackOf(const std::string& connection) {
    auto it = tracks_.find(connection);
    if (it == tracks_.end()) {
      it = tracks_.emplace(connection, Track{}).first;
      it->second.tid = static_cast<int>(tracks_.size());
    }
    return it->second;
  }

  void Where(std::string& b, const Track& t) const {
    b += ",\"pid\":" + std::to_string(pid_) + ",\"tid\":" + std::to_string(t.tid);
  }

  void Event(const std::string& json) {
    out_ << (first_ ? "\n" : ",\n") << json;
    first_ = false;
  }

  const Filters& filters_;
  std::ostream& out_;
  std::map<std::string, Track> tracks_;
  std::string buf_;
  int pid_ = 0;
  bool first_ = true;
  uint64_t requests_ = 0;
  uint64_t damaged_ = 0;
};

}  // namespace

int WriteChromeTrace(const CommandJob& job, const ReadInto& read, std::ostream& out, std::string* error) {
  ChromeWriter writer(job.filters, out);
  if (!read(writer, error)) return ReadFailureCode(writer);
  writer.Finish();
  return 0;
}

}  // namespace qxtrace
