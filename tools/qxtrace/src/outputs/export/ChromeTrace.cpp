// The Trace Event Format JSON that Perfetto's UI and chrome://tracing open:
// one process per log file, one track (thread) per connection, one complete
// slice per request laid on the connection's track as the annotation placed
// it (the cumulative driver time, or the logged time of day), an execute
// named after the statement it runs, an instant mark on every error and at
// the start of every later session.
// Events are written as the records stream by; only the connections of the
// file being read are held. With more than one job, batches of requests are
// formatted on a few threads and written in order; what needs the log's
// order (a connection's track, the mark of a later session) is settled on
// the consumer's thread first.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outputs/JsonText.h"
#include "outputs/MsFormat.h"
#include "outputs/OrderedPool.h"
#include "outputs/RequestCopy.h"
#include "outputs/TextBuffer.h"
#include "outputs/WriteBehind.h"
#include "outputs/Writers.h"

namespace qxtrace {

namespace {

// Where a request's events go, and what its order settled.
struct SliceContext {
  int pid = 0;
  int tid = 0;
  bool session_mark = false;  // the first kept request of a later session
  const std::string* banner = nullptr;  // that session's banner, if told
};

void Where(TextBuffer& b, const SliceContext& at) {
  b += ",\"pid\":";
  b.decimal(at.pid);
  b += ",\"tid\":";
  b.decimal(at.tid);
}

// A text argument, left out when empty.
void TextArg(TextBuffer& b, std::string_view key, const std::string& v) {
  if (v.empty()) return;
  b += ",\"";
  b += key;
  b += "\":";
  AppendJsonString(b, v);
}

// Appends a request's events, each after ",\n" (the output's first event
// is its first file's process name, never a request's).
void FormatEvents(const AnnotatedRequest& a, const SliceContext& at, TextBuffer& b, std::string& name) {
  const RequestRecord& r = a.record;
  b.reserve_more(512);
  if (at.session_mark) {
    b += ",\n{\"name\":\"session ";
    b.decimal(r.session);
    b += "\",\"cat\":\"session\",\"ph\":\"i\",\"s\":\"t\",\"ts\":";
    b.decimal(a.track_start_us);
    Where(b, at);
    b += ",\"args\":{\"session\":";
    b.decimal(r.session);
    if (at.banner) {
      b += ",\"banner\":";
      AppendJsonString(b, *at.banner);
    }
    b += "}}";
  }

  // The slice's name: what a person looks for on a track. An execute is
  // named after the statement it runs, and the other requests that work on
  // a statement point to it.
  const std::string& query = QueryOf(a);
  name.clear();
  name += !r.kind.empty() ? std::string_view(r.kind) : !r.dbi.empty() ? std::string_view(r.dbi) : "request";
  if (!query.empty()) {
    name += ": ";
    AppendShortLabel(name, query, 60);
  }
  b += ",\n{\"name\":";
  AppendJsonString(b, name);
  b += ",\"cat\":\"";
  b += r.error ? std::string_view("error") : a.own_statement ? std::string_view("statement") : "request";
  b += "\",\"ph\":\"X\",\"ts\":";
  b.decimal(a.track_start_us);
  b += ",\"dur\":";
  b.decimal(a.track_dur_us);
  Where(b, at);
  b += ",\"args\":{\"seq\":";
  b.decimal_unsigned(r.seq);
  b += ",\"line\":";
  b.decimal_unsigned(r.line);
  b += ",\"session\":";
  b.decimal(r.session);
  TextArg(b, "kind", r.kind);
  TextArg(b, "dbi", r.dbi);
  TextArg(b, "text", r.text);
  if (!a.own_statement && a.statement.Known()) {
    b += ",\"statement_seq\":";
    b.decimal_unsigned(a.statement.seq);
  }
  if (r.driver_ms.shown) {
    b += ",\"driver_ms\":";
    AppendMicrosAsMs(b, r.driver_ms.us);
  } else {
    b += ",\"untimed\":true";
  }
  if (r.total_ms.shown) {
    b += ",\"total_ms\":";
    AppendMicrosAsMs(b, r.total_ms.us);
  }
  if (r.rc != 0) {
    b += ",\"rc\":";
    b.decimal(r.rc);
  }
  if (r.db_error != 0) {
    b += ",\"db_error\":";
    b.decimal(r.db_error);
  }
  TextArg(b, "message", r.message);
  if (r.rows >= 0) {
    b += ",\"rows\":";
    b.decimal(r.rows);
  }
  if (r.columns >= 0) {
    b += ",\"columns\":";
    b.decimal(r.columns);
  }
  if (r.in_flight) b += ",\"in_flight\":true";
  b += "}}";

  if (r.error) {
    b += ",\n{\"name\":\"ERROR ";
    b.decimal(r.rc);
    if (r.db_error != 0) {
      b += " (rc ";
      b.decimal(r.db_error);
      b += ")";
    }
    b += "\",\"cat\":\"error\",\"ph\":\"i\",\"s\":\"t\",\"ts\":";
    b.decimal(a.track_start_us + a.track_dur_us);
    Where(b, at);
    b += ",\"args\":{\"seq\":";
    b.decimal_unsigned(r.seq);
    TextArg(b, "message", r.message);
    b += "}}";
  }
}

// A batch of requests on its way through the formatters.
struct SliceSlot {
  OwnedAnnotation request;
  SliceContext at;     // its banner pointer is set when formatting
  bool has_banner = false;
  std::string banner;
};
struct SliceBatch : CopyBatch<SliceSlot> {
  using Slot = SliceSlot;
  TextBuffer text;
  std::string name;
  void Clear() {
    ClearCopies();
    text.clear();
  }
};

void FormatBatch(SliceBatch& batch) {
  for (size_t i = 0; i < batch.used; ++i) {
    const SliceBatch::Slot& slot = batch.slots[i];
    SliceContext at = slot.at;
    at.banner = slot.has_banner ? &slot.banner : nullptr;
    FormatEvents(slot.request.View(), at, batch.text, batch.name);
  }
}

class ChromeWriter : public AnnotatedVisitor {
 public:
  ChromeWriter(const Filters& filters, unsigned formatters, std::ostream& out) : filters_(filters), out_(out) {
    if (formatters > 0) {
      pool_ = std::make_unique<OrderedPool<SliceBatch>>(formatters, FormatBatch, [this](SliceBatch& batch) {
        batch.text.WriteTo(out_);
        return static_cast<bool>(out_);
      });
    } else {
      behind_ = std::make_unique<WriteBehind>(out_);
    }
    Put("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[");
  }

  bool OnFileStart(const std::string& file) override {
    if (!Settle()) return false;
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

  bool OnRequest(const AnnotatedRequest& a) override { return Next(a, nullptr); }
  bool TakeRequest(const AnnotatedRequest& a, std::unique_ptr<RequestRecord>& r) override { return Next(a, &r); }

  // Makes a request's events, or hands it to the formatters; `take`: its
  // record, which the caller is done with (CopyBatch::Take): once taken,
  // `a.record` is no longer the request's.
  bool Next(const AnnotatedRequest& a, std::unique_ptr<RequestRecord>* take) {
    if (!a.kept) return true;
    const RequestRecord& r = a.record;
    ++requests_;
    Track& t = TrackOf(r.connection);
    SliceContext at;
    at.pid = pid_;
    at.tid = t.tid;
    // The mark of a later session goes on the first of its requests that
    // the filters keep.
    const bool first_of_session = r.session != t.session;
    t.session = r.session;
    at.session_mark = first_of_session && r.session > 1;
    std::map<int, std::string>::const_iterator banner = t.banners.end();
    if (at.session_mark) banner = t.banners.find(r.session);
    if (!pool_) {
      if (banner != t.banners.end()) at.banner = &banner->second;
      FormatEvents(a, at, buf_, name_);
      first_ = false;
    } else {
      SliceBatch& batch = pool_->Filling();
      SliceBatch::Slot& slot = take ? batch.Take(a, *take) : batch.Add(a);
      slot.at = at;
      slot.has_banner = banner != t.banners.end();
      if (slot.has_banner) slot.banner = banner->second;
      if (batch.Full()) pool_->Hand();
    }
    // The connection's records have moved past its earlier sessions.
    if (first_of_session) t.banners.erase(t.banners.begin(), t.banners.lower_bound(t.session));
    if (pool_) return !pool_->Failed() || Fail("writing the output failed");
    return buf_.size() < kWriteBehindBytes || WriteOut();
  }

  bool OnFileEnd(const FileStats& stats) override {
    if (!Settle()) return false;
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

  // A read that failed: what was read is written, as when events were
  // written one by one.
  void FinishFailed() {
    Settle();
    if (behind_) behind_->Finish();
  }

  void Finish() {
    Settle();
    Put("\n],\"otherData\":{\"generator\":\"qxtrace\",\"requests\":" + std::to_string(requests_) +
        ",\"damaged\":" + std::to_string(damaged_) + "}}\n");
    if (behind_) {
      WriteOut();
      behind_->Finish();
    }
  }

 private:
  struct Track {
    int tid = 0;
    std::string dbms, login;
    std::map<int, std::string> banners;  // by session
    int session = 0;                     // of the last slice written
  };

  // A failed write stops the read at once. (One thread: the writing thread
  // owns the output, and its failure is told when text is handed over.)
  bool Written() {
    if (behind_) return true;
    return out_ ? true : Fail("writing the output failed");
  }

  // Text of the output's frame: with formatters written at once, everything
  // handed over before it being written; else gathered with the events.
  void Put(std::string_view text) {
    if (behind_) buf_ += text;
    else out_ << text;
  }

  // Writes what was gathered: with formatters, everything they were handed.
  bool Settle() {
    if (pool_) {
      if (pool_->Filling().used > 0) pool_->Hand();
      pool_->Drain();
      if (pool_->Failed()) return Fail("writing the output failed");
    }
    return WriteOut();
  }
  bool WriteOut() {
    if (behind_) return behind_->Write(buf_) || Fail("writing the output failed");
    buf_.WriteTo(out_);
    buf_.clear();
    return Written();
  }

  Track& TrackOf(const std::string& connection) {
    auto it = tracks_.find(connection);
    if (it == tracks_.end()) {
      it = tracks_.emplace(connection, Track{}).first;
      it->second.tid = static_cast<int>(tracks_.size());
    }
    return it->second;
  }

  // An event of the file's frame, written on this thread (everything
  // handed over before it is written).
  void Event(const std::string& json) {
    Put(first_ ? "\n" : ",\n");
    Put(json);
    first_ = false;
  }

  const Filters& filters_;
  std::ostream& out_;
  std::map<std::string, Track> tracks_;
  TextBuffer buf_;     // one thread: events not yet written
  std::unique_ptr<WriteBehind> behind_;  // one thread: the writing thread
  std::string name_;   // one thread: a slice's name
  int pid_ = 0;
  bool first_ = true;
  uint64_t requests_ = 0;
  uint64_t damaged_ = 0;
  std::unique_ptr<OrderedPool<SliceBatch>> pool_;  // last: its threads go first
};

}  // namespace

int WriteChromeTrace(const CommandJob& job, const ReadInto& read, std::ostream& out, std::string* error) {
  ChromeWriter writer(job.filters, FormatterThreads(job.read.jobs), out);
  if (!read(writer, error)) {
    writer.FinishFailed();
    return ReadFailureCode(writer);
  }
  writer.Finish();
  return 0;
}

}  // namespace qxtrace
