// The diff command: per fingerprint, the change in count and total time
// between the runs of two logs, biggest change first.
#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "commands/CommandOutput.h"
#include "commands/Commands.h"
#include "commands/FilterNotes.h"
#include "outputs/TextTable.h"

namespace qxtrace {

namespace {

struct Change {
  std::string fingerprint;
  uint64_t count[2] = {0, 0};   // before, after
  double ms[2] = {0, 0};
  uint64_t errors[2] = {0, 0};
  double DeltaMs() const { return ms[1] - ms[0]; }
  int64_t DeltaCount() const { return int64_t(count[1]) - int64_t(count[0]); }
};

bool Summarise(const std::string& log, const DiffJob& job, FilterNotes& notes, Summary* s, std::ostream& err) {
  SummaryBuilder b(job.base.filters, job.base.summary);
  std::string error;
  notes.ReadFor(b);
  ReadOptions read = job.base.read;
  read.visitor_thread = false;  // as for summary: its sums are cheap beside a hand-over
  if (!ReadAnnotated({log}, read, job.base.Annotation(), notes, &error)) {
    err << "qxtrace: " << error << '\n';
    return false;
  }
  *s = b.Finish();
  return true;
}

std::string Signed(double v) {
  std::string s = TextTable::Ms(v);
  return v > 0 ? "+" + s : s;
}

}  // namespace

int RunDiff(const DiffJob& job, std::ostream& out, std::ostream& err) {
  CommandOutput output;
  int code = 0;
  if (!output.Begin({job.before, job.after}, job.base.out, out, err, &code)) return code;
  std::string error;
  Summary before, after;
  // The filters' notes are of both logs together: a kind that only one run
  // has is no typing error.
  SummaryBuilder unused(job.base.filters, job.base.summary);
  FilterNotes notes(job.base.filters, unused);
  if (!Summarise(job.before, job, notes, &before, err) || !Summarise(job.after, job, notes, &after, err)) return 1;
  notes.Report(err);

  // Side 0 is before, side 1 after.
  std::map<std::string, Change> changes;
  for (int side = 0; side < 2; ++side) {
    for (const auto& st : (side == 0 ? before : after).statements) {
      Change& c = changes[st.fingerprint];
      c.fingerprint = st.fingerprint;
      c.count[side] = st.count;
      c.ms[side] = st.time.Total();
      c.errors[side] = st.errors;
    }
  }
  std::vector<Change> list;
  for (auto& [k, c] : changes) list.push_back(c);
  std::stable_sort(list.begin(), list.end(), [](const Change& a, const Change& b) {
    if (std::fabs(a.DeltaMs()) != std::fabs(b.DeltaMs())) return std::fabs(a.DeltaMs()) > std::fabs(b.DeltaMs());
    return std::llabs(a.DeltaCount()) > std::llabs(b.DeltaCount());
  });
  size_t top = job.base.filters.top;
  std::ostream& o = output.Stream();
  if (job.json) {
    nlohmann::json j;
    j["before"] = {{"file", job.before}, {"requests", before.requests}, {"driver_ms", before.driver_ms},
                   {"errors", before.errors}};
    j["after"] = {{"file", job.after}, {"requests", after.requests}, {"driver_ms", after.driver_ms},
                  {"errors", after.errors}};
    j["statements"] = nlohmann::json::array();
    for (size_t i = 0; i < list.size() && (top == 0 || i < top); ++i) {
      const Change& c = list[i];
      j["statements"].push_back({{"fingerprint", c.fingerprint},
                                 {"count_before", c.count[0]},
                                 {"count_after", c.count[1]},
                                 {"count_change", c.DeltaCount()},
                                 {"total_ms_before", c.ms[0]},
                                 {"total_ms_after", c.ms[1]},
                                 {"total_ms_change", c.DeltaMs()},
                                 {"errors_before", c.errors[0]},
                                 {"errors_after", c.errors[1]}});
    }
    o << j.dump(2) << '\n';
  } else {
    o << "before: " << job.before << ": " << before.requests << " requests, " << TextTable::Ms(before.driver_ms)
      << " ms, " << before.errors << " errors\n";
    o << "after:  " << job.after << ": " << after.requests << " requests, " << TextTable::Ms(after.driver_ms)
      << " ms, " << after.errors << " errors\n";
    o << "change: " << Signed(after.driver_ms - before.driver_ms) << " ms\n\n";
    TextTable t({">count before", ">after", ">change", ">ms before", ">after", ">change", "fingerprint"}, 90);
    size_t shown = top ? top : 20;
    for (size_t i = 0; i < list.size() && i < shown; ++i) {
      const Change& c = list[i];
      std::string dc = std::to_string(c.DeltaCount());
      if (c.DeltaCount() > 0) dc = "+" + dc;
      t.Add({std::to_string(c.count[0]), std::to_string(c.count[1]), dc, TextTable::Ms(c.ms[0]),
             TextTable::Ms(c.ms[1]), Signed(c.DeltaMs()), c.fingerprint});
    }
    if (t.Empty()) o << "  no statements\n"; else t.Print(o);
  }
  if (!output.Commit(&error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }
  return 0;
}

}  // namespace qxtrace
