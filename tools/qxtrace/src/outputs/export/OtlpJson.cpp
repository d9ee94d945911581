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
// Spans are written as the records stream by; what is kept per connection
// is only its current session's. With more than one job, batches of spans
// are formatted on another thread and written in order: a span's ids and
// its session's shared attributes are settled on the consumer's thread
// first, and the lines are cut exactly where one thread would cut them. The
// lines go to the output from a thread of their own (WriteBehind.h), at
// every job count.
//
// Ids are hashes of where the session stands (file, connection, session,
// banner), so the same log exported twice gives the same ids and a backend
// that receives it again sees the same traces. Span times are the
// annotation's wall-clock start: the logged time of day, else the session's
// banner (in the zone of --utc-offset) or the file's last write plus the
// request's place on the session's cumulative driver time.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/StableHash.h"
#include "outputs/OrderedPool.h"
#include "outputs/RequestCopy.h"
#include "outputs/TextBuffer.h"
#include "outputs/JsonText.h"
#include "outputs/MsFormat.h"
#include "outputs/WriteBehind.h"
#include "outputs/Writers.h"
#include "outputs/export/OtlpSemantics.h"

namespace qxtrace {

namespace {

// A line is written once its spans reach this size.
constexpr size_t kLineBytes = 256 * 1024;

template <typename Out>
void Hex64(Out& out, uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  char hex[16];
  for (int i = 15; i >= 0; --i, v >>= 4) hex[i] = kDigits[v & 15];
  out.append(hex, 16);
}

// Attributes, appended to a list that already holds at least one: the
// line's resource and the session's, made once per file and session.
void Key(std::string& b, std::string_view key) {
  b.append(",{\"key\":\"", 9);
  b.append(key.data(), key.size());
  b.append("\",\"value\":{", 11);
}
void Str(std::string& b, std::string_view key, std::string_view v) {
  Key(b, key);
  b.append("\"stringValue\":", 14);
  AppendJsonString(b, v);
  b.append("}}", 2);
}
void Int(std::string& b, std::string_view key, int64_t v) {
  Key(b, key);
  b.append("\"intValue\":\"", 12);
  AppendDecimal(b, v);
  b.append("\"}}", 3);
}

// The spans' attributes: each one's text up to its value is one literal,
// made by the compiler, so that an attribute costs one copy of known length
// and its value. (The session's attributes, made once per session, use the
// helpers above.)
#define OTLP_ATTRIBUTE(key, type) ",{\"key\":\"" key "\",\"value\":{\"" type "\":"

template <size_t N>
void StrAttribute(TextBuffer& b, const char (&head)[N], std::string_view v) {
  b.append(head);
  AppendJsonString(b, v);
  b.append("}}", 2);
}
// Texts of any length (a statement of megabytes) are cut with a marker: a
// span stays small enough for a Collector's batch, and the whole text is in
// the log and in `requests`.
constexpr size_t kMaxAttributeText = 16384;
void AppendCappedJsonString(TextBuffer& b, std::string_view v) {
  if (v.size() <= kMaxAttributeText) AppendJsonString(b, v);
  else AppendJsonString(b, CapText(v, kMaxAttributeText));
}
template <size_t N>
void TextAttribute(TextBuffer& b, const char (&head)[N], std::string_view v) {
  b.append(head);
  AppendCappedJsonString(b, v);
  b.append("}}", 2);
}
// A number as a string value (its digits need no escaping), or as an int.
template <size_t N>
void DigitsAttribute(TextBuffer& b, const char (&head)[N], int64_t v) {
  b.reserve_more(N + 24);
  b.append(head);
  b += '"';
  b.decimal(v);
  b.append("\"}}", 3);
}
template <size_t N>
void MsAttribute(TextBuffer& b, const char (&head)[N], int64_t us) {
  b.reserve_more(N + 28);
  b.append(head);
  AppendMicrosAsMs(b, us);
  b.append("}}", 2);
}

// What every span of one connection session shares, made once when the
// connection's records reach the session. Spans in flight on the
// formatters hold it, so it is never changed once made.
struct SessionText {
  std::string head;        // a span's text up to its id: {"traceId":"...","spanId":"
  uint64_t span_hash = 0;  // the span ids' hash state after the session's key
  std::string attributes;  // its part of each span's attribute list
};

// The room a span's formatting reuses from span to span.
struct SpanScratch {
  std::string word;  // the operation's keyword
};

// Appends one span (no separator before it).
void FormatSpan(const AnnotatedRequest& a, const SessionText& s, TextBuffer& b, SpanScratch& scratch) {
  const RequestRecord& r = a.record;
  // An execute runs the statement prepared before it: it gets its text.
  // The other requests that work on it point to the span that has it.
  const bool own = a.own_statement;
  const std::string& query = QueryOf(a);

  // The span's number: hashed after its session's key for its id, and
  // written as qxtra.seq.
  char seq[24];
  const size_t seq_size = static_cast<size_t>(std::to_chars(seq, seq + sizeof seq, r.seq).ptr - seq);
  uint64_t span = StableHashEnd(StableHashAdd(s.span_hash, std::string_view(seq, seq_size)));
  if (span == 0) span = 1;  // an all-zero span id is invalid
  int64_t start = a.start_ns;
  int64_t end = start + (r.driver_ms.shown && r.driver_ms.us > 0 ? r.driver_ms.us * 1000 : 0);

  std::string_view op = OperationName(r, query, scratch.word);

  b.reserve_more(640 + s.attributes.size());
  b += s.head;
  Hex64(b, span);
  // The name's parts are escaped where they are written.
  const SpanNameParts name = SpanNameOf(r, query, op);
  b += "\",\"name\":\"";
  AppendJsonChars(b, name.head);
  if (!name.op.empty()) {
    b += ' ';
    AppendJsonChars(b, name.op);
  }
  b += "\",\"kind\":3,\"startTimeUnixNano\":\"";
  b.decimal(start);
  b += "\",\"endTimeUnixNano\":\"";
  b.decimal(end);
  b += "\",\"attributes\":[";
  b += s.attributes;  // begins with db.system, so the list is never empty
  if (!op.empty()) StrAttribute(b, OTLP_ATTRIBUTE("db.operation.name", "stringValue"), op);
  if (!query.empty()) {
    // Both keys hold the same text: it is escaped once, then copied.
    b += OTLP_ATTRIBUTE("db.query.text", "stringValue");
    const size_t text_begin = b.size();
    AppendCappedJsonString(b, query);
    const size_t text_size = b.size() - text_begin;
    b += "}}" OTLP_ATTRIBUTE("db.statement", "stringValue");
    b.append_own(text_begin, text_size);
    b += "}}";
  }
  if (!own && !r.text.empty()) TextAttribute(b, OTLP_ATTRIBUTE("qxtra.request.text", "stringValue"), r.text);
  if (!own && a.statement.Known()) {
    DigitsAttribute(b, OTLP_ATTRIBUTE("qxtra.statement.seq", "intValue"), static_cast<int64_t>(a.statement.seq));
  }
  if (r.db_error != 0) DigitsAttribute(b, OTLP_ATTRIBUTE("db.response.status_code", "stringValue"), r.db_error);
  if (r.error) DigitsAttribute(b, OTLP_ATTRIBUTE("error.type", "stringValue"), r.db_error != 0 ? r.db_error : r.rc);
  b += OTLP_ATTRIBUTE("qxtra.seq", "intValue") "\"";
  b.append(seq, seq_size);
  b += "\"}}";
  DigitsAttribute(b, OTLP_ATTRIBUTE("qxtra.log.line", "intValue"), static_cast<int64_t>(r.line));
  if (!r.kind.empty()) StrAttribute(b, OTLP_ATTRIBUTE("qxtra.kind", "stringValue"), r.kind);
  if (!r.dbi.empty()) StrAttribute(b, OTLP_ATTRIBUTE("qxtra.dbi", "stringValue"), r.dbi);
  if (r.driver_ms.shown) MsAttribute(b, OTLP_ATTRIBUTE("qxtra.driver_ms", "doubleValue"), r.driver_ms.us);
  else b += OTLP_ATTRIBUTE("qxtra.untimed", "boolValue") "true}}";
  if (r.total_ms.shown) MsAttribute(b, OTLP_ATTRIBUTE("qxtra.total_ms", "doubleValue"), r.total_ms.us);
  if (r.rc != 0) DigitsAttribute(b, OTLP_ATTRIBUTE("qxtra.rc", "intValue"), r.rc);
  if (r.db_error != 0) DigitsAttribute(b, OTLP_ATTRIBUTE("qxtra.db_error", "intValue"), r.db_error);
  if (!r.error && !r.message.empty()) TextAttribute(b, OTLP_ATTRIBUTE("qxtra.message", "stringValue"), r.message);
  if (r.rows >= 0) DigitsAttribute(b, OTLP_ATTRIBUTE("qxtra.rows", "intValue"), r.rows);
  if (r.columns >= 0) DigitsAttribute(b, OTLP_ATTRIBUTE("qxtra.columns", "intValue"), r.columns);
  if (r.in_flight) b += OTLP_ATTRIBUTE("qxtra.in_flight", "boolValue") "true}}";
  b += ']';
  if (r.error) {
    b += ",\"status\":{\"code\":2,\"message\":";
    if (!r.message.empty()) {
      AppendCappedJsonString(b, r.message);
    } else {
      b += "\"ERROR ";
      b.decimal(r.rc);
      b += '"';
    }
    b += '}';
  }
  b += '}';
}

// A batch of spans on their way through the formatters: the requests with
// their sessions' text, then their spans, each but the first after a ','.
struct SpanSlot {
  OwnedAnnotation request;
  std::shared_ptr<const SessionText> session;
};
struct SpanBatch : CopyBatch<SpanSlot> {
  using Slot = SpanSlot;
  TextBuffer text;
  std::vector<size_t> ends;  // where each span's text ends
  SpanScratch scratch;
  void Clear() {
    ClearCopies();
    text.clear();
    ends.clear();
  }
};

class OtlpWriter : public AnnotatedVisitor {
 public:
  OtlpWriter(std::ostream& out, unsigned formatters) : behind_(out) {
    if (formatters > 0) {
      pool_ = std::make_unique<OrderedPool<SpanBatch>>(
          formatters, [](SpanBatch& batch) { FormatBatch(batch); },
          [this](SpanBatch& batch) { return WriteBatch(batch); });
    }
  }

  // A read that stopped: the lines it completed are written, as with one
  // thread, and the line it was gathering is cut off.
  ~OtlpWriter() override {
    Settle();
    pool_.reset();
    if (in_line_) text_.truncate(spans_begin_ - head_.size());
    behind_.Write(text_);
  }

  bool OnFileStart(const std::string& file) override {
    if (!Settle()) return false;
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

  bool OnRequest(const AnnotatedRequest& a) override { return Next(a, nullptr); }
  bool TakeRequest(const AnnotatedRequest& a, std::unique_ptr<RequestRecord>& r) override { return Next(a, &r); }

  // Makes a request's span, or hands it to the formatters; `take`: its
  // record, which the caller is done with (CopyBatch::Take).
  bool Next(const AnnotatedRequest& a, std::unique_ptr<RequestRecord>* take) {
    if (!a.kept) return true;
    const std::shared_ptr<const SessionText>& s = SessionOf(a.record);
    if (!pool_) {
      // One thread: the span is made in the text to be written itself.
      if (!in_line_) {
        text_ += head_;
        spans_begin_ = text_.size();
        in_line_ = true;
      } else {
        text_ += ',';
      }
      FormatSpan(a, *s, text_, scratch_);
      return text_.size() - spans_begin_ < kLineBytes || Flush();
    }
    SpanBatch& batch = pool_->Filling();
    (take ? batch.Take(a, *take) : batch.Add(a)).session = s;
    if (batch.Full()) pool_->Hand();
    return !pool_->Failed() || Fail("writing the output failed");
  }

  bool OnFileEnd(const FileStats&) override {
    if (!Settle() || !Flush()) return false;
    return (behind_.Write(text_) && behind_.Finish()) || Fail("writing the output failed");
  }

 private:
  static void FormatBatch(SpanBatch& batch) {
    for (size_t i = 0; i < batch.used; ++i) {
      if (i) batch.text += ',';
      SpanBatch::Slot& slot = batch.slots[i];
      FormatSpan(slot.request.View(), *slot.session, batch.text, batch.scratch);
      batch.ends.push_back(batch.text.size());
      slot.session.reset();  // a session's text goes when its last span is made
    }
  }

  // Adds a formatted batch to the line, cutting lines where the one-thread
  // writer cuts them: after the span that brings the line to kLineBytes.
  bool WriteBatch(const SpanBatch& batch) {
    size_t from = 0;  // the first byte of the batch not yet written
    size_t begin = 0;  // where the span being added begins (its ',' included)
    for (size_t end : batch.ends) {
      const size_t span = end - begin - (begin ? 1 : 0);
      if (line_bytes_ == 0) {
        // A new line: its head, then the span without the ',' before it.
        text_ += head_;
        spans_begin_ = text_.size();
        in_line_ = true;
        from = begin ? begin + 1 : 0;
        line_bytes_ = span;
      } else {
        if (begin == 0) text_ += ',';  // the line goes on from the batch before
        line_bytes_ += span + 1;
      }
      if (line_bytes_ >= kLineBytes) {
        text_.append(batch.text.data() + from, end - from);
        text_ += kLineEnd;
        in_line_ = false;
        from = end;
        line_bytes_ = 0;
        // Only whole lines go to the output: a read that stops leaves none
        // half written.
        if (text_.size() >= kWriteBehindBytes && !behind_.Write(text_)) return false;
      }
      begin = end;
    }
    if (line_bytes_ > 0) text_.append(batch.text.data() + from, batch.text.size() - from);
    return true;
  }

  // Every span handed over is written: the state that the formatters' writes
  // share with this thread may be used here again.
  bool Settle() {
    if (!pool_) return true;
    if (pool_->Filling().used > 0) pool_->Hand();
    pool_->Drain();
    return !pool_->Failed() || Fail("writing the output failed");
  }

  // Ends the line being written. A failed write stops the read at once (one
  // thread: at the hand-over after it).
  bool Flush() {
    if (!in_line_) return true;
    text_ += kLineEnd;
    in_line_ = false;
    line_bytes_ = 0;
    return text_.size() < kWriteBehindBytes || behind_.Write(text_) || Fail("writing the output failed");
  }

  // What a connection's current session is at.
  struct Session {
    int session = 0;
    std::shared_ptr<const SessionText> text;
  };

  const std::shared_ptr<const SessionText>& SessionOf(const RequestRecord& r) {
    // Requests of one connection come in runs: its session is tried first,
    // by the record's names tag where it has one.
    const std::string& connection = r.connection;
    const int session = r.session;
    if (last_ && last_->session == session && last_->text &&
        (r.names_tag ? r.names_tag == last_tag_ : last_connection_ == connection)) {
      return last_->text;
    }
    Session& s = current_[connection];
    last_ = &s;
    last_connection_ = connection;
    last_tag_ = r.names_tag;
    if (s.session == session && s.text) return s.text;
    // The connection's records have moved on to this session: what was kept
    // for the ones before it is no longer needed.
    Forget(connection, session);
    const SessionStart* banner = nullptr;
    if (auto it = banners_.find({connection, session}); it != banners_.end()) banner = &it->second;
    const ConnectionInfo* c = ConnectionOf(connection, session);

    auto text = std::make_shared<SessionText>();
    std::string key = file_ + "\n" + connection + "\n" + std::to_string(session) + "\n" +
                      (banner ? banner->date_time + "\n" + std::to_string(banner->line) : std::string()) + "\n";
    text->head = "{\"traceId\":\"";
    Hex64(text->head, StableHash(key, 1));
    Hex64(text->head, StableHash(key, 2));
    text->head += "\",\"spanId\":\"";
    text->span_hash = StableHashAdd(StableHashBegin(3), key);

    std::string& a = text->attributes;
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
    s.session = session;
    s.text = std::move(text);
    return s.text;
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

  static constexpr char kLineEnd[] = "]}]}]}\n";

  std::string file_;
  std::map<std::pair<std::string, int>, ConnectionInfo> connections_;
  std::map<std::pair<std::string, int>, SessionStart> banners_;
  std::map<std::string, Session> current_;
  Session* last_ = nullptr;  // of the last request (a map's elements stay where they are)
  std::string last_connection_;
  uint64_t last_tag_ = 0;  // the names tag of the request that found last_
  std::string head_;   // a line's beginning, up to its spans
  // The lines to be written, and the thread that writes them a megabyte at
  // a time. With formatters they are filled by the write of batches, and
  // here once those are all written.
  TextBuffer text_;
  WriteBehind behind_;
  // Whether the last line is still being gathered, and where its spans
  // begin.
  bool in_line_ = false;
  size_t spans_begin_ = 0;
  SpanScratch scratch_;
  // Formatters: the bytes of the line being written (its head not counted).
  size_t line_bytes_ = 0;
  std::unique_ptr<OrderedPool<SpanBatch>> pool_;  // last: its threads go first
};

}  // namespace

int WriteOtlpJson(const CommandJob& job, const ReadInto& read, std::ostream& out, std::string* error) {
  // The writing thread takes the writes off the formatters. The formatters
  // read the records that the reader made, on another core (they are
  // taken, not copied): at -j 8 to /dev/null, one took 1.0-1.5 s on the
  // 410 MB bench log, two 0.6-1.1 s, three 0.74 s.
  OtlpWriter writer(out, FormatterThreads(job.read.jobs));
  return read(writer, error) ? 0 : ReadFailureCode(writer);
}

}  // namespace qxtrace
