// The requests command: one record per request, as CSV or JSON, with the
// statement it belongs to (so that a failed execute or commit says which
// statement failed) and its logged time of day.
#include <algorithm>
#include <cstdio>
#include <queue>

#include <nlohmann/json.hpp>

#include "commands/CommandOutput.h"
#include "commands/FilterNotes.h"
#include "commands/Commands.h"
#include "outputs/JsonText.h"
#include "outputs/MsFormat.h"
#include "reading/CivilTime.h"

namespace qxtrace {

namespace {

// Whether a CSV field must be quoted. One pass over the text: the
// library's search for a set of characters searches for each in turn.
bool NeedsQuotes(const std::string& s) {
  for (char c : s) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void AppendCsvField(std::string& out, const std::string& s) {
  if (!NeedsQuotes(s)) {
    out += s;
    return;
  }
  out += '"';
  for (size_t i = 0, q; i < s.size(); i = q + 1) {
    q = s.find('"', i);
    if (q == std::string::npos) {
      out.append(s, i, std::string::npos);
      break;
    }
    out.append(s, i, q + 1 - i);
    out += '"';
  }
  out += '"';
}

// "2026-12-25T01:47:12.345678Z" of a logged time of day, else "".
std::string TimeOfDayText(const AnnotatedRequest& a) {
  if (!a.time_of_day) return "";
  return UtcText(a.start_ns / 1000);
}

const char* kCsvHeader =
    "file,connection,session,seq,kind,dbi,text,driver_ms,total_ms,rc,db_error,message,rows,start_ms,line,"
    "statement_seq,statement,start_time,in_flight\n";

// What a record keeps of a request for --top, which outlives the call.
struct Kept {
  RequestRecord r;
  StatementRef statement;
  std::string start_time;
};

// One record as a CSV line, made in `line` (whose room is kept from record
// to record) and written at once.
void WriteCsv(const RequestRecord& r, const StatementRef& st, const std::string& start_time, std::string& line,
              std::ostream& out) {
  line.clear();
  AppendCsvField(line, r.file);
  line += ',';
  line += r.connection;
  line += ',';
  AppendDecimal(line, r.session);
  line += ',';
  AppendDecimal(line, static_cast<int64_t>(r.seq));
  line += ',';
  AppendCsvField(line, r.kind);
  line += ',';
  AppendCsvField(line, r.dbi);
  line += ',';
  AppendCsvField(line, r.text);
  line += ',';
  if (r.driver_ms.shown) line += FormatMs(r.driver_ms.ms);
  line += ',';
  if (r.total_ms.shown) line += FormatMs(r.total_ms.ms);
  line += ',';
  // A request in flight has no result: no return code.
  if (!r.in_flight) {
    AppendDecimal(line, r.rc);
    line += ',';
    AppendDecimal(line, r.db_error);
  } else {
    line += ',';
  }
  line += ',';
  AppendCsvField(line, r.message);
  line += ',';
  if (r.rows >= 0) AppendDecimal(line, r.rows);
  line += ',';
  if (r.driver_ms.shown) line += FormatMs(r.start_ms);
  line += ',';
  AppendDecimal(line, static_cast<int64_t>(r.line));
  line += ',';
  if (st.Known()) AppendDecimal(line, static_cast<int64_t>(st.seq));
  line += ',';
  // A request that carries its statement has its text in `text` already.
  if (st.seq != r.seq) AppendCsvField(line, st.text);
  line += ',';
  line += start_time;
  line += r.in_flight ? ",1\n" : ",\n";
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

nlohmann::json RecordJson(const RequestRecord& r, const StatementRef& st, const std::string& start_time) {
  nlohmann::json j{{"file", r.file},       {"connection", r.connection}, {"session", r.session},
                   {"seq", r.seq},         {"kind", r.kind},             {"dbi", r.dbi},
                   {"text", r.text},       {"rc", r.rc},                 {"db_error", r.db_error},
                   {"message", r.message}, {"error", r.error},           {"line", r.line},
                   {"offset", r.offset}};
  j["driver_ms"] = r.driver_ms.shown ? nlohmann::json(r.driver_ms.ms) : nlohmann::json(nullptr);
  j["total_ms"] = r.total_ms.shown ? nlohmann::json(r.total_ms.ms) : nlohmann::json(nullptr);
  j["start_ms"] = r.driver_ms.shown ? nlohmann::json(r.start_ms) : nlohmann::json(nullptr);
  j["rows"] = r.rows >= 0 ? nlohmann::json(r.rows) : nlohmann::json(nullptr);
  j["statement_seq"] = st.Known() ? nlohmann::json(st.seq) : nlohmann::json(nullptr);
  j["statement"] = st.text;
  if (!start_time.empty()) j["start_time"] = start_time;
  if (r.columns >= 0) j["columns"] = r.columns;
  if (r.tick_count) j["tick_count"] = true;
  if (r.in_flight) {
    j["in_flight"] = true;
    j["rc"] = nullptr;
    j["db_error"] = nullptr;
  }
  return j;
}

class RequestWriter : public AnnotatedVisitor {
 public:
  RequestWriter(const Filters& f, bool json, std::ostream& out) : filters_(f), json_(json), out_(out) {
    if (!json_) out_ << kCsvHeader;
  }

  bool OnRequest(const AnnotatedRequest& a) override {
    if (!a.kept) return true;
    const RequestRecord& r = a.record;
    if (filters_.top == 0) {
      Write(r, a.statement, TimeOfDayText(a));
      // A failed write is noticed at once, not after the whole log was read.
      return out_ ? true : Fail("writing the output failed");
    }
    // --top N: the N slowest requests, slowest first; a heap of N keeps
    // memory flat.
    if (!r.driver_ms.shown) return true;
    if (heap_.size() < filters_.top || r.driver_ms.ms > heap_.top().r.driver_ms.ms) {
      if (heap_.size() == filters_.top) heap_.pop();
      heap_.push(Kept{r, a.statement, TimeOfDayText(a)});
    }
    return true;
  }

  void Finish() {
    std::vector<Kept> top;
    while (!heap_.empty()) {
      top.push_back(heap_.top());
      heap_.pop();
    }
    std::reverse(top.begin(), top.end());
    for (const auto& k : top) Write(k.r, k.statement, k.start_time);
    if (json_) out_ << (first_ ? "[]\n" : "\n]\n");
  }

 private:
  void Write(const RequestRecord& r, const StatementRef& st, const std::string& start_time) {
    if (json_) {
      out_ << (first_ ? "[\n" : ",\n") << RecordJson(r, st, start_time).dump();
    } else {
      WriteCsv(r, st, start_time, line_, out_);
    }
    first_ = false;
  }

  struct Faster {
    bool operator()(const Kept& a, const Kept& b) const { return a.r.driver_ms.ms > b.r.driver_ms.ms; }
  };
  const Filters& filters_;
  const bool json_;
  std::ostream& out_;
  bool first_ = true;
  std::string line_;
  std::priority_queue<Kept, std::vector<Kept>, Faster> heap_;
};

}  // namespace

int RunRequests(const RequestsJob& job, std::ostream& out, std::ostream& err) {
  CommandOutput output;
  int code = 0;
  if (!output.Begin(job.base.logs, job.base.out, out, err, &code)) return code;
  std::string error;
  RequestWriter writer(job.base.filters, job.format == "json", output.Stream());
  if (!ReadFiltered(job.base.logs, job.base.read, job.base.Annotation(), writer, err, &error)) {
    err << "qxtrace: " << error << '\n';
    return ReadFailureCode(writer);
  }
  writer.Finish();
  if (!output.Commit(&error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }
  return 0;
}

}  // namespace qxtrace
