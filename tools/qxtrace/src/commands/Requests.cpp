// The requests command: one record per request, as CSV or JSON, with the
// statement it belongs to (so that a failed execute or commit says which
// statement failed) and its logged time of day.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <queue>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/CommandOutput.h"
#include "commands/FilterNotes.h"
#include "commands/Commands.h"
#include "outputs/ByteScan.h"
#include "outputs/JsonText.h"
#include "outputs/MsFormat.h"
#include "outputs/OrderedPool.h"
#include "outputs/RequestCopy.h"
#include "outputs/TextBuffer.h"
#include "outputs/WriteBehind.h"
#include "reading/CivilTime.h"

namespace qxtrace {

namespace {

// Whether a CSV field must be quoted: eight bytes at a time, since every
// text field of every record is asked.
bool NeedsQuotes(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w = WordAt(s.data() + i);
    if (AnyByteIs(w, ',') | AnyByteIs(w, '"') | AnyByteIs(w, '\r') | AnyByteIs(w, '\n')) return true;
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void AppendCsvField(TextBuffer& out, std::string_view s) {
  if (!NeedsQuotes(s)) {
    out.append(s);
    return;
  }
  out += '"';
  for (size_t i = 0, q; i < s.size(); i = q + 1) {
    q = s.find('"', i);
    if (q == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, q + 1 - i));
    out += '"';
  }
  out += '"';
}

const char kCsvHeader[] =
    "file,connection,session,seq,kind,dbi,text,driver_ms,total_ms,rc,db_error,message,rows,start_ms,line,"
    "statement_seq,statement,start_time,in_flight\n";


// What a record keeps of a request for --top, which outlives the call.
struct Kept {
  RequestRecord r;
  StatementRef statement;
  bool time_of_day = false;
  int64_t start_ns = 0;
  uint64_t order = 0;  // its place among the requests kept: of two as slow, the earlier ranks first
};

// The fields of the file and connection of the last record written: the
// same for long runs of records, which then need no scan for quotes.
struct CsvNames {
  uint64_t tag = 0;  // RequestRecord::names_tag of the record they are of, 0: none
  std::string text;  // "file,connection,"
};

// One record as a CSV line, appended to `line`.
void AppendCsv(const RequestRecord& r, const StatementRef& st, bool time_of_day, int64_t start_ns, TextBuffer& line,
               CsvNames& names) {
  line.reserve_more(160);
  if (r.names_tag != 0 && r.names_tag == names.tag) {
    line += names.text;
  } else {
    const size_t from = line.size();
    AppendCsvField(line, r.file);
    line += ',';
    line += r.connection;
    line += ',';
    names.tag = r.names_tag;
    names.text.assign(line.data() + from, line.size() - from);
  }
  line.decimal(r.session);
  line += ',';
  line.decimal(static_cast<int64_t>(r.seq));
  line += ',';
  AppendCsvField(line, r.kind);
  line += ',';
  AppendCsvField(line, r.dbi);
  line += ',';
  AppendCsvField(line, r.text);
  line += ',';
  if (r.driver_ms.shown) AppendMicrosAsMs(line, r.driver_ms.us);
  line += ',';
  if (r.total_ms.shown) AppendMicrosAsMs(line, r.total_ms.us);
  line += ',';
  // A request in flight has no result: no return code.
  if (!r.in_flight) {
    line.decimal(r.rc);
    line += ',';
    line.decimal(r.db_error);
  } else {
    line += ',';
  }
  line += ',';
  AppendCsvField(line, r.message);
  line += ',';
  if (r.rows >= 0) line.decimal(r.rows);
  line += ',';
  if (r.driver_ms.shown) AppendMicrosAsMs(line, r.start_us);
  line += ',';
  line.decimal(static_cast<int64_t>(r.line));
  line += ',';
  if (st.Known()) line.decimal(static_cast<int64_t>(st.seq));
  line += ',';
  // A request that carries its statement has its text in `text` already.
  if (st.seq != r.seq) AppendCsvField(line, st.text);
  line += ',';
  if (time_of_day) line += UtcText(start_ns / 1000);
  line += r.in_flight ? std::string_view(",1\n") : std::string_view(",\n");
}

// A batch of records on its way through the formatters.
struct RecordSlot {
  OwnedAnnotation request;
};
struct RecordBatch : CopyBatch<RecordSlot> {
  bool json = false;
  bool opens = false;  // JSON: its first record is the output's first
  TextBuffer text;
  CsvNames names;
  void Clear() {
    ClearCopies();
    opens = false;
    text.clear();
  }
};


// The JSON records are written as the JSON library printed them (people
// diff these files): keys in its (sorted) order, its escapes, its shortest
// form of a double. A text that is not UTF-8 (a log's file name in another
// encoding) has U+FFFD for its bad bytes, as in the exports.
void AppendLibraryJsonString(TextBuffer& out, std::string_view s) {
  if (!AppendJsonStringAsLibrary(out, s)) out += JsonDocument(nlohmann::json(std::string(s)), -1);
}

void AppendLibraryDouble(TextBuffer& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char digits[64];
  out.append(digits, static_cast<size_t>(nlohmann::detail::to_chars(digits, digits + sizeof digits, v) - digits));
}

// One record as a JSON object on one line.
void AppendJson(const RequestRecord& r, const StatementRef& st, bool time_of_day, int64_t start_ns, TextBuffer& b) {
  auto text = [&b](std::string_view v) { AppendLibraryJsonString(b, v); };
  auto ms = [&b](bool shown, double v) {
    if (shown) AppendLibraryDouble(b, v);
    else b += "null";
  };
  b.reserve_more(320);
  if (r.columns >= 0) {
    b += "{\"columns\":";
    b.decimal(r.columns);
    b += ",\"connection\":";
  } else {
    b += "{\"connection\":";
  }
  text(r.connection);
  b += ",\"db_error\":";
  if (r.in_flight) b += "null";
  else b.decimal(r.db_error);
  b += ",\"dbi\":";
  text(r.dbi);
  b += ",\"driver_ms\":";
  ms(r.driver_ms.shown, r.driver_ms.ms);
  b += r.error ? std::string_view(",\"error\":true") : std::string_view(",\"error\":false");
  b += ",\"file\":";
  text(r.file);
  if (r.in_flight) b += ",\"in_flight\":true";
  b += ",\"kind\":";
  text(r.kind);
  b += ",\"line\":";
  b.decimal_unsigned(r.line);
  b += ",\"message\":";
  text(r.message);
  b += ",\"offset\":";
  b.decimal_unsigned(r.offset);
  b += ",\"rc\":";
  if (r.in_flight) b += "null";
  else b.decimal(r.rc);
  b += ",\"rows\":";
  if (r.rows >= 0) b.decimal(r.rows);
  else b += "null";
  b += ",\"seq\":";
  b.decimal_unsigned(r.seq);
  b += ",\"session\":";
  b.decimal(r.session);
  b += ",\"start_ms\":";
  ms(r.driver_ms.shown, r.start_ms);
  if (time_of_day) {
    b += ",\"start_time\":";
    text(UtcText(start_ns / 1000));
  }
  b += ",\"statement\":";
  text(st.text);
  b += ",\"statement_seq\":";
  if (st.Known()) b.decimal_unsigned(st.seq);
  else b += "null";
  b += ",\"text\":";
  text(r.text);
  if (r.tick_count) b += ",\"tick_count\":true";
  b += ",\"total_ms\":";
  ms(r.total_ms.shown, r.total_ms.ms);
  b += '}';
}

void FormatBatch(RecordBatch& batch) {
  for (size_t i = 0; i < batch.used; ++i) {
    const OwnedAnnotation& a = batch.slots[i].request;
    if (batch.json) {
      batch.text += i == 0 && batch.opens ? std::string_view("[\n") : std::string_view(",\n");
      AppendJson(a.record(), a.statement, a.time_of_day, a.start_ns, batch.text);
    } else {
      AppendCsv(a.record(), a.statement, a.time_of_day, a.start_ns, batch.text, batch.names);
    }
  }
}

class RequestWriter : public AnnotatedVisitor {
 public:
  RequestWriter(const Filters& f, bool json, unsigned formatters, std::ostream& out)
      : filters_(f), json_(json), out_(out) {
    if (!json_) buf_ += kCsvHeader;
    // --top writes only at the end, from its heap.
    if (formatters > 0 && filters_.top == 0) {
      pool_ = std::make_unique<OrderedPool<RecordBatch>>(formatters, FormatBatch, [this](RecordBatch& batch) {
        batch.text.WriteTo(out_);
        return static_cast<bool>(out_);
      });
    } else {
      behind_ = std::make_unique<WriteBehind>(out_);
    }
  }

  bool OnRequest(const AnnotatedRequest& a) override { return Next(a, nullptr); }
  bool TakeRequest(const AnnotatedRequest& a, std::unique_ptr<RequestRecord>& r) override { return Next(a, &r); }

  // Writes a request, or hands it to the formatters; `take`: its record,
  // which the caller is done with (CopyBatch::Take).
  bool Next(const AnnotatedRequest& a, std::unique_ptr<RequestRecord>* take) {
    if (!a.kept) return true;
    const RequestRecord& r = a.record;
    if (filters_.top == 0) {
      if (pool_) {
        RecordBatch& batch = pool_->Filling();
        if (batch.used == 0) {
          // The CSV header goes before the first batch's records (and only
          // then: the formatters write from their first batch on).
          if (!buf_.empty() && !WriteOut()) return Fail("writing the output failed");
          batch.json = json_;
          batch.opens = first_;
        }
        first_ = false;
        if (take) {
          batch.Take(a, *take);
        } else {
          batch.Add(a);
        }
        if (batch.Full()) pool_->Hand();
        return !pool_->Failed() || Fail("writing the output failed");
      }
      Write(r, a.statement, a.time_of_day, a.start_ns);
      // A failed write is noticed at once, not after the whole log was read.
      return buf_.size() < kWriteBehindBytes || WriteOut() || Fail("writing the output failed");
    }
    // --top N: the N slowest requests, slowest first; a heap of N keeps
    // memory flat.
    if (!r.driver_ms.shown) {
      ++untimed_;
      return true;
    }
    ++kept_;
    if (heap_.size() < filters_.top || r.driver_ms.ms > heap_.top().r.driver_ms.ms) {
      if (heap_.size() == filters_.top) heap_.pop();
      heap_.push(Kept{r, a.statement, a.time_of_day, a.start_ns, kept_});
    }
    return true;
  }

  // Writes every record handed over so far (of a read that failed too: what
  // was read is written, as when records are written one by one).
  void Settle() {
    if (pool_) {
      if (pool_->Filling().used > 0) pool_->Hand();
      pool_->Drain();
    }
    WriteOut();
    if (behind_) behind_->Finish();
  }

  void Finish() {
    Settle();
    std::vector<Kept> top;
    while (!heap_.empty()) {
      top.push_back(heap_.top());
      heap_.pop();
    }
    std::reverse(top.begin(), top.end());
    for (const auto& k : top) Write(k.r, k.statement, k.time_of_day, k.start_ns);
    if (json_) buf_ += first_ ? std::string_view("[]\n") : std::string_view("\n]\n");
    WriteOut();
    if (behind_) behind_->Finish();
  }

 private:
  void Write(const RequestRecord& r, const StatementRef& st, bool time_of_day, int64_t start_ns) {
    if (json_) {
      buf_ += first_ ? std::string_view("[\n") : std::string_view(",\n");
      AppendJson(r, st, time_of_day, start_ns, buf_);
    } else {
      AppendCsv(r, st, time_of_day, start_ns, buf_, names_);
    }
    first_ = false;
  }

  // Writes what is gathered (one thread: hands it to the writing thread);
  // false when the output failed.
  bool WriteOut() {
    if (behind_) return behind_->Write(buf_);
    buf_.WriteTo(out_);
    buf_.clear();
    return static_cast<bool>(out_);
  }

  struct Faster {
    bool operator()(const Kept& a, const Kept& b) const {
      if (a.r.driver_ms.ms != b.r.driver_ms.ms) return a.r.driver_ms.ms > b.r.driver_ms.ms;
      return a.order < b.order;
    }
  };
  const Filters& filters_;
  const bool json_;
  std::ostream& out_;
  bool first_ = true;
  TextBuffer buf_;  // records not yet written (one thread)
  CsvNames names_;
  std::priority_queue<Kept, std::vector<Kept>, Faster> heap_;
  uint64_t kept_ = 0;     // timed requests the filters kept
  uint64_t untimed_ = 0;  // and those without a time, which --top cannot rank

 public:
  // --top found requests, but none with a time to rank it by.
  uint64_t UnrankedOnly() const { return kept_ == 0 ? untimed_ : 0; }
  std::unique_ptr<WriteBehind> behind_;             // without formatters
  std::unique_ptr<OrderedPool<RecordBatch>> pool_;  // last: its threads go first
};

}  // namespace

int RunRequests(const RequestsJob& job, std::ostream& out, std::ostream& err) {
  CommandOutput output;
  int code = 0;
  if (!output.Begin(job.base.logs, job.base.out, out, err, &code)) return code;
  std::string error;
  RequestWriter writer(job.base.filters, job.format == "json", FormatterThreads(job.base.read.jobs), output.Stream());
  if (!ReadFiltered(job.base.logs, job.base.read, job.base.Annotation(), writer, err, &error)) {
    writer.Settle();
    const int code = ReadFailureCode(writer);
    err << "qxtrace: " << (code == 2 ? output.WriteFailure() : error) << '\n';
    return code;
  }
  writer.Finish();
  if (uint64_t n = writer.UnrankedOnly()) {
    err << "qxtrace: --top ranks requests by their driver time, and none of the " << n << " requests kept shows one\n";
  }
  if (!output.Commit(&error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }
  return 0;
}

}  // namespace qxtrace
