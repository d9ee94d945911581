// The diff command: per fingerprint, the change in count and total time
// between the runs of two logs, biggest change first.
#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "commands/CommandOutput.h"
#include "commands/Commands.h"
#include "commands/FilterNotes.h"
#include "outputs/JsonText.h"
#include "outputs/TextTable.h"

namespace qxtrace {

namespace {

struct Change {
  std::string fingerprint;
  uint64_t count[2] = {0, 0};   // before, after
  int64_t us[2] = {0, 0};       // driver time, in whole microseconds as the logs write it
  bool timed[2] = {true, true}; // whether the side shows a time for it: a log without timing shows none
  uint64_t errors[2] = {0, 0};
  bool Timed() const { return timed[0] && timed[1]; }
  double Ms(int side) const { return static_cast<double>(us[side]) / 1000.0; }
  // The change in time where both sides show one, else none (0, for the order).
  double DeltaMs() const { return Timed() ? static_cast<double>(us[1] - us[0]) / 1000.0 : 0.0; }
  int64_t DeltaCount() const { return int64_t(count[1]) - int64_t(count[0]); }
};

// A time that a side does not show: null in JSON ("-" in the table).
nlohmann::json MsJson(bool timed, double ms) { return timed ? nlohmann::json(ms) : nlohmann::json(); }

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
      c.us[side] = st.time.TotalMicros();
      c.timed[side] = st.time.Count() > 0;
      c.errors[side] = st.errors;
    }
  }
  const bool log_timed[2] = {before.timed_requests > 0, after.timed_requests > 0};
  std::vector<Change> list;
  for (auto& [k, c] : changes) {
    // A statement that one run does not have took no time there, if that
    // run's log shows times at all.
    for (int side = 0; side < 2; ++side) {
      if (c.count[side] == 0) c.timed[side] = log_timed[side];
    }
    list.push_back(c);
  }
  const bool both_timed = log_timed[0] && log_timed[1];
  std::stable_sort(list.begin(), list.end(), [](const Change& a, const Change& b) {
    if (std::fabs(a.DeltaMs()) != std::fabs(b.DeltaMs())) return std::fabs(a.DeltaMs()) > std::fabs(b.DeltaMs());
    return std::llabs(a.DeltaCount()) > std::llabs(b.DeltaCount());
  });
  size_t top = job.base.filters.top;
  std::ostream& o = output.Stream();
  if (job.json) {
    nlohmann::json j;
    j["before"] = {{"file", job.before}, {"requests", before.requests},
                   {"driver_ms", MsJson(log_timed[0], before.driver_ms)}, {"errors", before.errors}};
    j["after"] = {{"file", job.after}, {"requests", after.requests},
                  {"driver_ms", MsJson(log_timed[1], after.driver_ms)}, {"errors", after.errors}};
    j["statements"] = nlohmann::json::array();
    for (size_t i = 0; i < list.size() && (top == 0 || i < top); ++i) {
      const Change& c = list[i];
      j["statements"].push_back({{"fingerprint", c.fingerprint},
                                 {"count_before", c.count[0]},
                                 {"count_after", c.count[1]},
                                 {"count_change", c.DeltaCount()},
                                 {"total_ms_before", MsJson(c.timed[0], c.Ms(0))},
                                 {"total_ms_after", MsJson(c.timed[1], c.Ms(1))},
                                 {"total_ms_change", MsJson(c.Timed(), c.DeltaMs())},
                                 {"errors_before", c.errors[0]},
                                 {"errors_after", c.errors[1]}});
    }
    o << JsonDocument(j, 2) << '\n';
  } else {
    o << "before: " << job.before << ": " << before.requests << " requests, "
      << TextTable::Ms(log_timed[0], before.driver_ms) << " ms, " << before.errors << " errors\n";
    o << "after:  " << job.after << ": " << after.requests << " requests, " << TextTable::Ms(log_timed[1], after.driver_ms)
      << " ms, " << after.errors << " errors\n";
    o << "change: " << (both_timed ? Signed(after.driver_ms - before.driver_ms) : "-") << " ms\n\n";
    TextTable t({">count before", ">after", ">change", ">ms before", ">after", ">change", "fingerprint"}, 90);
    size_t shown = top ? top : 20;
    for (size_t i = 0; i < list.size() && i < shown; ++i) {
      const Change& c = list[i];
      std::string dc = std::to_string(c.DeltaCount());
      if (c.DeltaCount() > 0) dc = "+" + dc;
      t.Add({std::to_string(c.count[0]), std::to_string(c.count[1]), dc, TextTable::Ms(c.timed[0], c.Ms(0)),
             TextTable::Ms(c.timed[1], c.Ms(1)), c.Timed() ? Signed(c.DeltaMs()) : "-", c.fingerprint});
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
