// The summary for a terminal.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

#include "analysis/Summary.h"
#include "outputs/TextTable.h"

namespace qxtrace {

namespace {

std::string N(uint64_t v) { return std::to_string(v); }
// A percentile, "~" before it where it is within 1% only.
std::string Percentile(const TimeStats& t, double p) {
  // With nothing timed there is no percentile to give, so the cell shows a dash rather than a zero
  // that would read as a measured time.
  if (t.Count() == 0) return "-";
  return (t.Exact() ? "" : "~") + TextTable::Ms(t.Percentile(p));
}
// The label of a kind row, depending on which of the two names is there: a kind "A" with dbi "B"
// gives "A (B)", "A" alone stays "A", "B" alone gives "(B)", and with neither it is "(untitled)".
std::string KindName(const std::string& kind, const std::string& dbi) {
  if (kind.empty()) return dbi.empty() ? "(untitled)" : "(" + dbi + ")";
  return dbi.empty() ? kind : kind + " (" + dbi + ")";
}

}  // namespace

// Prints the sections one after another, straight from the summary: it sorts nothing but its own
// list of connections to show, so every other list must arrive in the order its heading promises.
// `top` bounds the connections, kinds, statements, errors and patterns; the table of logs is
// printed whole.
void PrintSummary(const Summary& s, size_t top, std::ostream& out) {
  // A `top` of 0 means no bound: for 25 rows, 0 gives 25 and 10 gives 10, while 3 rows under a
  // `top` of 10 give 3.
  auto limit = [top](size_t n) { return top == 0 ? n : std::min(n, top); };

  out << "Logs\n";
  // A ">" at the start of a heading is not printed: TextTable takes it off and aligns that column
  // to the right.
  TextTable files({"file", "encoding", ">MB", ">lines", ">requests", ">skipped"});
  for (const auto& f : s.files) {
    char mb[32];
    // The divisor is a double, so the fraction survives: 1,572,864 bytes print as 1.5.
    std::snprintf(mb, sizeof mb, "%.1f", f.bytes / 1048576.0);
    files.Add({f.file, f.encoding, mb, N(f.lines), N(f.requests), N(f.damage.Total())});
  }
  files.Print(out);
  for (const auto& f : s.files) {
    if (f.parts.empty()) continue;
    out << "  " << f.file << " is a rolled set of " << f.parts.size() << " files, read in the order written:";
    for (const auto& part : f.parts) out << ' ' << part;
    out << '\n';
  }
  out << "  requests: " << s.requests << ", errors: " << s.errors << ", driver time: "
      << TextTable::Ms(s.timed_requests > 0, s.driver_ms) << " ms";
  // Says how many requests the driver time covers, and only when some of them carry no timing.
  if (s.timed_requests < s.requests) out << " (" << s.timed_requests << " of them timed)";
  out << '\n';
  // The first five counts are printed together even where some are zero; the two about timings
  // appear only when they are not.
  if (s.damage.Total()) {
    out << "  skipped as damaged: " << s.damage.nul_runs << " NUL runs, " << s.damage.invalid_text
        << " lines not text, " << s.damage.foreign_lines << " lines of another program, " << s.damage.cut_lines
        << " cut lines, " << s.damage.incomplete << " incomplete requests";
    if (s.damage.unplaced) out << ", " << s.damage.unplaced << " timings on a fresh line that no request could own";
    if (s.damage.mixed) {
      out << ", " << s.damage.mixed
          << " timings that several processes' requests could own (their connections had the same address)";
    }
    out << '\n';
  }

  // Of several logs, the same prefix may be a connection of each: the file
  // tells them apart.
  const bool several = s.files.size() > 1;
  auto file_of = [several](const std::string& file) { return several ? " of " + file : std::string(); };
  out << "\nConnections\n";
  std::vector<std::string> heads{"connection", "dbms", "login", ">sessions", ">requests", ">errors", ">driver ms",
                                 "first request", "last request"};
  // The file column goes in front here and again in each row below. Both must depend on the same
  // condition, since cells are matched to headings by position alone.
  if (several) heads.insert(heads.begin(), "file");
  TextTable conns(heads, 40);
  // A busy log has many connections: the terminal shows those with the
  // most driver time, in the order they appeared.
  std::vector<const ConnectionSummary*> shown;
  // Pointers to the summary's own elements, so choosing and sorting copies no connection and
  // leaves the summary as it was.
  for (const auto& c : s.connections) shown.push_back(&c);
  if (top && shown.size() > top) {
    // Stable, so of connections with equal driver time at the cut, those earlier in the summary
    // are kept.
    std::stable_sort(shown.begin(), shown.end(), [](const ConnectionSummary* a, const ConnectionSummary* b) {
      return a->driver_ms > b->driver_ms;
    });
    shown.resize(top);
    std::stable_sort(shown.begin(), shown.end());  // back to their order in the summary
  }
  for (const ConnectionSummary* cp : shown) {
    const ConnectionSummary& c = *cp;
    auto ref = [](const RequestRef& r) { return "line " + N(r.line) + " " + r.kind; };
    std::vector<std::string> row{c.connection, c.dbms, c.login, N(c.sessions), N(c.requests), N(c.errors),
                                 TextTable::Ms(c.timed, c.driver_ms), ref(c.first_request), ref(c.last_request)};
    if (several) row.insert(row.begin(), c.file);
    conns.Add(row);
  }
  conns.Print(out);
  // Only connections that made it into the table have their unfinished requests listed. The text
  // is put on one line but not shortened, unlike a table cell.
  for (const ConnectionSummary* cp : shown) {
    for (const RequestRef& r : cp->in_flight) {
      out << "  in flight at the end: " << cp->connection << " line " << r.line << " " << r.kind;
      if (!r.text.empty()) out << ": " << TextTable::OneLine(r.text);
      out << '\n';
    }
  }
  // Can hold only after the cut above: 12 connections with a `top` of 10 leave 2 to mention.
  if (shown.size() < s.connections.size()) {
    out << "  (" << s.connections.size() - shown.size() << " more connections with less driver time; --top or --json)\n";
  }

  out << "\nRequests by kind\n";
  TextTable kinds({"kind", ">count", ">errors", ">total ms", ">mean", ">p50", ">p95", ">p99", ">max"});
  // The bound keeps the first rows as the summary orders them.
  for (size_t i = 0; i < limit(s.kinds.size()); ++i) {
    const auto& k = s.kinds[i];
    // Whether any request of this kind was timed; it goes along with each figure, so that a kind
    // without timings can be told from one that took 0 ms.
    bool t = k.time.Count() > 0;
    kinds.Add({KindName(k.kind, k.dbi), N(k.count), N(k.errors), TextTable::Ms(t, k.time.Total()), TextTable::Ms(t, k.time.Mean()),
               Percentile(k.time, 50), Percentile(k.time, 95), Percentile(k.time, 99),
               TextTable::Ms(t, k.time.Max())});
  }
  kinds.Print(out);

  out << "\nStatements by total time\n";
  // Cells may be 90 characters wide here, against 40 for connections, as a fingerprint needs more
  // room to be recognised.
  TextTable st({">count", ">total ms", ">mean", ">p95", ">max", ">rows", ">errors", "fingerprint"}, 90);
  for (size_t i = 0; i < limit(s.statements.size()); ++i) {
    const auto& x = s.statements[i];
    bool t = x.time.Count() > 0;
    st.Add({N(x.count), TextTable::Ms(t, x.time.Total()), TextTable::Ms(t, x.time.Mean()), Percentile(x.time, 95),
            TextTable::Ms(t, x.time.Max()), std::to_string(x.rows), N(x.errors), x.fingerprint});
  }
  if (st.Empty()) out << "  none\n"; else st.Print(out);

  out << "\nErrors\n";
  TextTable errs({">count", ">rc", ">db error", "message", "first statement"}, 60);
  for (size_t i = 0; i < limit(s.errors_by_code.size()); ++i) {
    const auto& e = s.errors_by_code[i];
    errs.Add({N(e.count), std::to_string(e.rc), std::to_string(e.db_error), e.message,
              e.first_statement.empty() ? "line " + N(e.first.line) + file_of(e.first.file) : e.first_statement});
  }
  if (errs.Empty()) out << "  none\n"; else errs.Print(out);

  out << "\nPatterns\n";
  // "none" stands for both lists, so it needs both to be empty.
  if (s.repeats.empty() && s.fetch_loops.empty()) out << "  none\n";
  // The bound applies to repeats and to fetch loops separately: a `top` of 10 may print 20
  // patterns.
  for (size_t i = 0; i < limit(s.repeats.size()); ++i) {
    const auto& p = s.repeats[i];
    if (p.statements.size() > 1) {
      out << "  queries in a loop: " << p.runs << " runs of " << p.statements.size() << " statements";
    } else {
      out << "  query in a loop: " << p.runs << " runs";
    }
    out << " in a row on " << p.connection << file_of(p.file) << " from line " << p.first_line;
    std::vector<std::string> about;
    // Asked per file and connection: where there are no timings, the milliseconds are left out of
    // the line.
    const bool timed = s.Timed(p.file, p.connection);
    if (timed) about.push_back(TextTable::Ms(p.total_ms) + " ms");
    if (p.loops > 1) {
      about.push_back(std::to_string(p.loops) + " such loops" + (timed ? ", " + TextTable::Ms(p.all_ms) + " ms" : ""));
    }
    if (p.connections > 1) about.push_back("on " + std::to_string(p.connections) + " connections");
    // The first item opens the bracket and the others follow a semicolon, as in " (4.000 ms; on 2
    // connections)". With no items nothing is opened, and the next line then closes nothing.
    for (size_t k = 0; k < about.size(); ++k) out << (k ? "; " : " (") << about[k];
    out << (about.empty() ? "" : ")") << ": " << TextTable::OneLine(p.fingerprint) << '\n';
  }
  for (size_t i = 0; i < limit(s.fetch_loops.size()); ++i) {
    const auto& p = s.fetch_loops[i];
    out << "  fetch loop: " << p.fetches << " rows fetched one per request on " << p.connection << file_of(p.file)
        << " from line " << p.first_line;
    std::vector<std::string> about;
    // The details are gathered as for the repeats above, so an untimed loop run once on one
    // connection gets no brackets.
    if (s.Timed(p.file, p.connection)) about.push_back(TextTable::Ms(p.fetch_ms) + " ms");
    if (p.executions > 1) about.push_back(std::to_string(p.executions) + " such executions");
    if (p.connections > 1) about.push_back("on " + std::to_string(p.connections) + " connections");
    for (size_t k = 0; k < about.size(); ++k) out << (k ? "; " : " (") << about[k];
    out << (about.empty() ? "" : ")") << ": " << TextTable::OneLine(p.fingerprint) << '\n';
  }
}

}  // namespace qxtrace
