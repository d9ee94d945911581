// The requests command: one record per request, as CSV or JSON.
#include <algorithm>
#include <cstdio>
#include <queue>

#include <nlohmann/json.hpp>

#include "commands/CommandOutput.h"
#include "commands/FilterNotes.h"
#include "commands/Commands.h"

namespace qxtrace {

namespace {

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

std::string MsText(const OptionalMs& v) {
  if (!v.shown) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v.ms);
  return buf;
}

const char* kCsvHeader = "file,connection,session,seq,kind,dbi,text,driver_ms,total_ms,rc,db_error,message,rows,start_ms,line\n";

void WriteCsv(const RequestRecord& r, std::ostream& out) {
  char start[32];
  std::snprintf(start, sizeof start, "%.3f", r.start_ms);
  out << CsvField(r.file) << ',' << r.connection << ',' << r.session << ',' << r.seq << ',' << CsvField(r.kind)
      << ',' << CsvField(r.dbi) << ',' << CsvField(r.text) << ',' << MsText(r.driver_ms) << ','
      << MsText(r.total_ms) << ',' << r.rc << ',' << r.db_error << ',' << CsvField(r.message) << ','
      << (r.rows >= 0 ? std::to_string(r.rows) : std::string()) << ',' << (r.driver_ms.shown ? start : "") << ','
      << r.line << '\n';
}

nlohmann::json RecordJson(const RequestRecord& r) {
  nlohmann::json j{{"file", r.file},       {"connection", r.connection}, {"session", r.session},
                   {"seq", r.seq},         {"kind", r.kind},             {"dbi", r.dbi},
                   {"text", r.text},       {"rc", r.rc},                 {"db_error", r.db_error},
                   {"message", r.message}, {"error", r.error},           {"line", r.line},
                   {"offset", r.offset}};
  j["driver_ms"] = r.driver_ms.shown ? nlohmann::json(r.driver_ms.ms) : nlohmann::json(nullptr);
  j["total_ms"] = r.total_ms.shown ? nlohmann::json(r.total_ms.ms) : nlohmann::json(nullptr);
  j["start_ms"] = r.driver_ms.shown ? nlohmann::json(r.start_ms) : nlohmann::json(nullptr);
  j["rows"] = r.rows >= 0 ? nlohmann::json(r.rows) : nlohmann::json(nullptr);
  if (r.columns >= 0) j["columns"] = r.columns;
  if (r.tick_count) j["tick_count"] = true;
  return j;
}

}  // namespace

int RunRequests(const RequestsJob& job, std::ostream& out, std::ostream& err) {
  CommandOutput output;
  int code = 0;
  if (!output.Begin(job.base.logs, job.base.out, out, err, &code)) return code;
  std::string error;
  std::ostream& o = output.Stream();
  bool json = job.format == "json";
  bool first = true;
  auto write = [&](const RequestRecord& r) {
    if (json) {
      o << (first ? "[\n" : ",\n") << RecordJson(r).dump();
    } else {
      WriteCsv(r, o);
    }
    first = false;
  };
  if (!json) o << kCsvHeader;

  const Filters& f = job.base.filters;
  // --top N: the N slowest requests, slowest first; a heap of N keeps
  // memory flat.
  auto slower = [](const RequestRecord& a, const RequestRecord& b) { return a.driver_ms.ms > b.driver_ms.ms; };
  std::priority_queue<RequestRecord, std::vector<RequestRecord>, decltype(slower)> heap(slower);
  RequestCallback visitor([&](const RequestRecord& r) {
    if (!f.Matches(r)) return;
    if (f.top == 0) {
      write(r);
      return;
    }
    if (!r.driver_ms.shown) return;
    if (heap.size() < f.top) {
      heap.push(r);
    } else if (r.driver_ms.ms > heap.top().driver_ms.ms) {
      heap.pop();
      heap.push(r);
    }
  });
  if (!ReadFiltered(job.base.logs, job.base.read, job.base.filters, visitor, nullptr, err, &error)) {
    err << "qxtrace: " << error << '\n';
    return 1;
  }
  if (f.top) {
    std::vector<RequestRecord> top;
    while (!heap.empty()) {
      top.push_back(heap.top());
      heap.pop();
    }
    std::reverse(top.begin(), top.end());
    for (const auto& r : top) write(r);
  }
  if (json) o << (first ? "[]\n" : "\n]\n");
  if (!output.Commit(&error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }
  return 0;
}

}  // namespace qxtrace
