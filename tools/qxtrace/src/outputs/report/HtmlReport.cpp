// The HTML report: one self-contained file (its style, its drawings and its
// one small script inline; nothing is fetched, and its content security
// policy forbids fetching anything) that shows where the time went: the
// overview, the timeline of every connection, the histogram of driver times,
// the slowest requests with their full text, the statements by fingerprint,
// the requests by kind, the errors, the patterns, the connections and the
// files read. The annotated records stream through the summary's builder
// and the report's own bounded gathering; the page is written at the end.
#include <algorithm>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/StableHash.h"
#include "outputs/JsonText.h"
#include "outputs/MsFormat.h"
#include "outputs/Writers.h"
#include "outputs/report/Charts.h"
#include "outputs/report/HtmlText.h"
#include "outputs/report/ReportData.h"
#include "reading/CivilTime.h"

namespace qxtrace {

namespace {

// Stands in for a top of 0 in two places, the gathering of the slowest requests and the cut of the
// statements table, so that both lists follow the same limit.
constexpr size_t kDefaultTop = 25;

// Both consumers see every record (neither of them stops a read).
class Tee : public AnnotatedVisitor {
 public:
  // Holds references and owns neither consumer, so both must outlive it.
  Tee(AnnotatedVisitor& a, AnnotatedVisitor& b) : a_(a), b_(b) {}
  // The single & is deliberate: it calls both sides whatever the first returns, where && would
  // hide the event from the second consumer after a false. The language does not fix which side
  // runs first, so neither consumer may rely on the other having seen the event. The result is
  // true when both return true.
  bool OnFileStart(const std::string& f) override { return a_.OnFileStart(f) & b_.OnFileStart(f); }
  bool OnConnection(const ConnectionInfo& c) override { return a_.OnConnection(c) & b_.OnConnection(c); }
  bool OnSession(const SessionStart& s) override { return a_.OnSession(s) & b_.OnSession(s); }
  bool OnRequest(const AnnotatedRequest& r) override { return a_.OnRequest(r) & b_.OnRequest(r); }
  bool OnFileEnd(const FileStats& s) override { return a_.OnFileEnd(s) & b_.OnFileEnd(s); }

 private:
  AnnotatedVisitor& a_;
  AnnotatedVisitor& b_;
};

// `html` is finished markup that Table writes as it stands, so text from a log must go through
// Html before it gets here. Text and Pre do that; cells built by hand in WritePage call Html
// themselves.
struct Cell {
  std::string html;
  std::string sort;  // a number to sort by; empty: sort by the text
};

Cell Text(const std::string& s) { return {Html(s), ""}; }
Cell Pre(const std::string& s) { return {"<pre>" + Html(s) + "</pre>", ""}; }

// Texts longer than this (a statement of megabytes) are shown in full once,
// where the page first shows them, and cut with a marker everywhere else: a
// page that repeats such a text takes long to open.
constexpr size_t kMaxCellText = 4096;
// "Above" in the marker holds true only if Once is called in the order in which the page shows the
// texts. Moving a section, or building its rows earlier than those of a section before it, would
// put the cut copy ahead of the whole one.
class LongTexts {
 public:
  // The text for one cell: whole, or cut when it was shown whole before.
  std::string Once(const std::string& s) {
    if (s.size() <= kMaxCellText) return s;
    // Keeps a 64-bit hash for each long text instead of a second copy of it. The insert succeeds
    // at the first sight of a hash: a text of 10000 bytes comes back whole then, and the next call
    // with it gives the capped text and the marker. Texts of up to 4096 bytes are never entered
    // and so repeat freely.
    if (shown_.insert(StableHash(s, 11)).second) return s;
    return CapText(s, kMaxCellText) + " (the whole text is shown above)";
  }
  // A fingerprint is never the one whole copy: its statement's text is.
  static std::string Cut(const std::string& s) { return CapText(s, kMaxCellText); }

 private:
  std::unordered_set<uint64_t> shown_;
};
Cell Ms(double ms) { return {FormatMs(ms), FormatMs(ms)}; }
// A percentile, marked "~" where it is within 1% only.
Cell Percentile(const TimeStats& t, double p) {
  Cell c = Ms(t.Percentile(p));
  // Only the shown markup gets the tilde; `sort` keeps the bare figure, which the script's
  // parseFloat can read.
  if (!t.Exact()) c.html = "<span title=\"within 1%: the group has too many distinct times to keep\">~" + c.html + "</span>";
  return c;
}
// The time cells of a group, empty where none of its requests showed a time
// (as a connection's are): a log without timing has no 0.000 to show.
std::vector<Cell> Times(const TimeStats& t, std::vector<Cell> cells) {
  // Blanks the cells but keeps their number, so the columns after them stay under their heads.
  // With an empty `sort` they get no data-v, and the script's key is then an empty string, which
  // JavaScript compares with a number as 0: such rows sort as if their time were 0.
  if (t.Count() == 0) cells.assign(cells.size(), Cell{"", ""});
  return cells;
}
// The shown text is formatted for reading, while the sort value is plain digits, because the
// script parses data-v with parseFloat and that stops at the first character that is not part of a
// number.
Cell Count(uint64_t n) { return {FormatCount(n), std::to_string(n)}; }
Cell Signed(int64_t n) { return {std::to_string(n), std::to_string(n)}; }

// A table that the page's script can sort by any column.
void Table(std::ostream& out, const std::string& id, const std::vector<std::string>& heads,
           const std::vector<std::vector<Cell>>& rows, const std::string& empty) {
  // An empty list gives a sentence in place of a bare head row. The id then does not appear in the
  // page, so nothing may count on finding the table by it.
  if (rows.empty()) {
    out << "<p class=\"empty\">" << Html(empty) << "</p>\n";
    return;
  }
  out << "<table id=\"" << id << "\" class=\"sortable\"><thead><tr>";
  for (const auto& h : heads) out << "<th>" << Html(h) << "</th>";
  out << "</tr></thead><tbody>\n";
  for (const auto& row : rows) {
    out << "<tr>";
    for (const auto& c : row) {
      // A sort value decides both the right-aligned "num" class and the numeric order. A cell
      // without one is sorted by its text in lower case, so a column should not mix filled text
      // cells with number cells.
      if (c.sort.empty()) out << "<td>" << c.html << "</td>";
      else out << "<td class=\"num\" data-v=\"" << c.sort << "\">" << c.html << "</td>";
    }
    out << "</tr>\n";
  }
  out << "</tbody></table>\n";
}

std::string Where(const RequestRef& r) {
  if (r.line == 0) return "";
  return r.connection + " #" + std::to_string(r.seq) + ", line " + std::to_string(r.line);
}

// The class names here are a contract with the drawings: KindClass and the two SVG writers emit
// k-stmt, k-many, err, error-mark and the rest, and a name changed on one side only leaves its
// shapes in the default black. The k- rules set `fill`, which colours SVG shapes but not the HTML
// legend; the legend therefore repeats the colours as inline backgrounds, and a new colour must be
// set in both places.
const char* kStyle = R"(
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;color:#1d2330;background:#f6f7f9}
header{background:#1d2b45;color:#fff;padding:18px 28px}header h1{margin:0 0 4px;font-size:22px}
header p{margin:0;color:#c9d3e6}nav{padding:8px 28px;background:#e9edf3;position:sticky;top:0;z-index:1}
nav a{margin-right:14px;color:#1d4fa3;text-decoration:none}main{padding:8px 28px 40px}
section{background:#fff;border:1px solid #dde2ea;border-radius:6px;margin:16px 0;padding:12px 16px;overflow-x:auto}
h2{font-size:17px;margin:4px 0 10px}.figures{display:flex;flex-wrap:wrap;gap:10px;margin:0;padding:0;list-style:none}
.figures li{background:#f1f4f8;border-radius:5px;padding:8px 12px;min-width:120px}
.figures b{display:block;font-size:19px}.figures span{color:#5b6475;font-size:12px}
table{border-collapse:collapse;width:100%;font-size:13px}th,td{border-bottom:1px solid #e6e9ef;padding:4px 8px;text-align:left;vertical-align:top}
th{background:#f1f4f8;cursor:pointer;user-select:none;white-space:nowrap}th.asc:after{content:" \25B2"}th.desc:after{content:" \25BC"}
td.num{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}
pre.fp{min-width:32ch}pre{margin:0;white-space:pre-wrap;word-break:break-word;font:12px/1.4 ui-monospace,Menlo,Consolas,monospace;max-height:16em;overflow:auto}
.empty{color:#5b6475;font-style:italic}.of{color:#5b6475}span.of{font-size:11px}.err-text{color:#b3261e}
.legend span{display:inline-block;margin-right:12px;font-size:12px}.legend i{display:inline-block;width:12px;height:10px;margin-right:4px;vertical-align:middle}
#timeline-svg text{font:11px ui-monospace,Menlo,Consolas,monospace;fill:#1d2330}
.axis line{stroke:#e3e7ee}.axis text{fill:#5b6475!important;text-anchor:middle}
.lane-bg{fill:#f4f6f9}.bar{stroke:none}.k-stmt{fill:#3a6fd8}.k-fetch{fill:#2aa198}.k-tran{fill:#b58900}
.k-conn{fill:#6c71c4}.k-other{fill:#93a1a1}.k-many{fill:#4f5b70}.bar.err{fill:#d9534f}
.error-mark{fill:#b3261e}.session-mark{stroke:#1d2330;stroke-dasharray:2 2}
#histogram-svg rect{fill:#3a6fd8}#histogram-svg text{font:11px system-ui,sans-serif;text-anchor:middle;fill:#1d2330}
#histogram-svg .axis-title{text-anchor:start;fill:#5b6475}#histogram-svg .base{stroke:#8a93a3}
)";

// Sorting by a click on a column's head; numbers by their data-v value.
const char* kScript = R"(
(function () {
  'use strict';
  function key(row, col) {
    var cell = row.cells[col];
    if (!cell) return '';
    var v = cell.getAttribute('data-v');
    return v === null ? cell.textContent.toLowerCase() : parseFloat(v);
  }
  document.querySelectorAll('table.sortable').forEach(function (table) {
    var heads = table.tHead.rows[0].cells;
    Array.prototype.forEach.call(heads, function (th, col) {
      th.addEventListener('click', function () {
        var desc = !th.classList.contains('desc');
        Array.prototype.forEach.call(heads, function (h) { h.classList.remove('asc', 'desc'); });
        th.classList.add(desc ? 'desc' : 'asc');
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows);
        rows.sort(function (a, b) {
          var x = key(a, col), y = key(b, col);
          var c = x < y ? -1 : x > y ? 1 : 0;
          return desc ? -c : c;
        });
        rows.forEach(function (r) { body.appendChild(r); });
      });
    });
  });
  document.documentElement.setAttribute('data-ready', '1');
})();
)";

void WritePage(std::ostream& out, const CommandJob& job, const Summary& s, const ReportData& d) {
  // One instance serves the whole page, so a statement shown in full among the slowest requests is
  // cut in the statements and errors tables further down.
  LongTexts texts;
  // Takes either sort of pattern, as both carry a file and a connection. It tells whether that
  // connection showed times, so that the patterns table can leave a time blank instead of printing
  // a zero.
  auto timed = [&s](const auto& pattern) { return s.Timed(pattern.file, pattern.connection); };
  const size_t top = job.filters.top ? job.filters.top : kDefaultTop;
  std::string title = job.title;
  if (title.empty()) {
    // A title made up here lists the logs by name, and a given one is free text, so both places
    // that print the title escape it.
    title = "qxtrace report:";
    for (const auto& f : job.logs) title += " " + f;
  }

  // The policy starts from nothing and allows inline style and script, which the page needs for
  // its style block, the legend's style attributes and the sorting. A stylesheet, script or font
  // added by address would be blocked by the browser; new parts have to be inline, and images have
  // to be data: URIs.
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
         "script-src 'unsafe-inline'; img-src data:\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<meta name=\"generator\" content=\"qxtrace\">\n<title>" << Html(title) << "</title>\n<style>" << kStyle
      << "</style></head>\n<body>\n<header><h1>" << Html(title) << "</h1><p>";
  if (job.filters.Any()) out << "Only the requests that pass the filters given. ";
  out << "Times are the driver's, as the trace log shows them.</p></header>\n";
  out << "<nav><a href=\"#overview\">Overview</a><a href=\"#timeline\">Timeline</a><a href=\"#histogram\">Histogram</a>"
         "<a href=\"#slowest\">Slowest</a><a href=\"#statements\">Statements</a><a href=\"#kinds\">Requests by kind</a>"
         "<a href=\"#errors\">Errors</a><a href=\"#patterns\">Patterns</a><a href=\"#connections\">Connections</a>"
         "<a href=\"#files\">Files</a></nav>\n<main>\n";

  // Overview.
  out << "<section id=\"overview\"><h2>Overview</h2><ul class=\"figures\">";
  // `value` goes out unescaped, which suits the formatted numbers and the dash passed below; text
  // from a log would need Html first.
  auto figure = [&](const std::string& id, const std::string& value, const std::string& what) {
    out << "<li id=\"" << id << "\"><b>" << value << "</b><span>" << Html(what) << "</span></li>";
  };
  figure("fig-requests", FormatCount(s.requests), "requests");
  // A dash tells a log without timing from one whose requests took 0 ms in all.
  figure("fig-driver", s.timed_requests ? FormatMs(s.driver_ms) + " ms" : "-", "driver time in all");
  figure("fig-errors", FormatCount(s.errors), "errors");
  figure("fig-connections", FormatCount(s.connections.size()), "connections");
  figure("fig-statements", FormatCount(s.statements.size()), "distinct statements");
  // The min keeps the difference from going below zero, which in an unsigned type would wrap to a
  // huge count: 10 requests with 7 timed give 3, and 5 with 7 would give 0.
  figure("fig-untimed", FormatCount(s.requests - std::min(s.requests, s.timed_requests)), "requests without a time");
  figure("fig-damaged", FormatCount(s.damage.Total()), "damaged pieces skipped");
  out << "</ul></section>\n";

  // Timeline.
  out << "<section id=\"timeline\"><h2>Timeline of every connection</h2>"
         "<p>Each lane is one connection; its requests are bars laid on the connection's cumulative driver time "
         "(one scale for all lanes). A mark above a bar: a failed request; a bar is red when failed requests took most of its "
         "time. A dashed line: a later "
         "session. Point at a bar for the request.</p>"
         "<p class=\"legend\"><span><i class=\"k-stmt\" style=\"background:#3a6fd8\"></i>statement</span>"
         "<span><i style=\"background:#2aa198\"></i>fetch</span><span><i style=\"background:#b58900\"></i>"
         "commit, rollback</span><span><i style=\"background:#6c71c4\"></i>connect, disconnect</span>"
         "<span><i style=\"background:#93a1a1\"></i>other</span><span><i style=\"background:#4f5b70\"></i>"
         "several narrow requests</span><span><i style=\"background:#d9534f\"></i>error</span></p>";
  // StampOrigin gets the same lanes as in WriteTimelineSvg, so the time named here is the zero
  // point that the drawing uses. With no time of day in any lane the note is left out.
  if (const int64_t origin = StampOrigin(d.Lanes()); origin != kUnknownTime) {
    out << "<p id=\"timeline-clock\">Where the log shows the time of day, a lane follows the clock: 0 on its scale is "
        << UtcText(origin) << ", its first request that carried the time.</p>";
  }
  if (d.Lanes().empty()) out << "<p class=\"empty\">No request.</p>";
  else WriteTimelineSvg(out, d, s);
  out << "</section>\n";

  // Histogram.
  out << "<section id=\"histogram\"><h2>Histogram of driver times</h2>" << HistogramSvg(d);
  if (d.Untimed() == 1) out << "<p>1 request shows no driver time.</p>";
  else if (d.Untimed()) out << "<p>" << FormatCount(d.Untimed()) << " requests show no driver time.</p>";
  out << "</section>\n";

  // Slowest requests.
  {
    std::vector<std::vector<Cell>> rows;
    size_t rank = 0;
    for (const auto& q : d.Slowest()) {
      const RequestRef& at = q.request;
      Cell text = Pre(texts.Once(at.text));
      // A request without a text of its own shows the statement it works on, greyed and labelled
      // so that it is not taken for the request's text. That copy counts as a showing: if the
      // statement is long, later cells get it cut. The empty text passed to Once just before
      // leaves no trace there.
      if (at.text.empty() && !q.statement.empty()) {
        text.html = "<span class=\"of\">works on the statement</span><pre class=\"of\">" +
                    Html(texts.Once(q.statement)) + "</pre>";
      }
      // The result is filled in for failed requests only. `text` was built beforehand because its
      // calls to Once must happen in row order.
      rows.push_back({Count(++rank), Ms(q.driver_ms), Text(at.connection), Count(at.seq), Count(at.line), Text(at.kind),
                      text, {q.error ? "<span class=\"err-text\">" + Html(q.result) + "</span>" : "", ""}});
    }
    out << "<section id=\"slowest\"><h2>Slowest requests</h2>";
    Table(out, "slowest-table", {"#", "driver ms", "connection", "seq", "line", "kind", "text (or the statement it works on)", "result"}, rows,
          "No request shows a driver time.");
    out << "</section>\n";
  }

  // Statements by fingerprint.
  {
    std::vector<std::vector<Cell>> rows;
    // Rows keep the summary's order and are not sorted here, so the heading's "by total time" and
    // the rank i + 1 both rest on the order in which the summary lists its statements.
    for (size_t i = 0; i < s.statements.size() && i < top; ++i) {
      const auto& st = s.statements[i];
      std::vector<Cell> row{Count(i + 1), {"<pre class=\"fp\">" + Html(LongTexts::Cut(st.fingerprint)) + "</pre>", ""},
                            Count(st.count)};
      // The time cells pass through Times as a group so that they are blanked together. They make
      // four of the row's ten cells, after three and before three; a column added here needs its
      // head at the same place in the list below.
      for (Cell& c : Times(st.time, {Ms(st.time.Total()), Ms(st.time.Mean()), Percentile(st.time, 95),
                                     Ms(st.time.Max())})) {
        row.push_back(std::move(c));
      }
      // The example goes through Once and so may be the page's whole copy, while the fingerprint
      // is always cut. The cell joins two pieces of markup, which is why each is escaped on its
      // own.
      row.insert(row.end(), {Signed(st.rows), Count(st.errors),
                             {Html(Where(st.slowest)) + "<pre>" + Html(texts.Once(st.example)) + "</pre>", ""}});
      rows.push_back(std::move(row));
    }
    out << "<section id=\"statements\"><h2>Statements by fingerprint, by total time</h2>";
    // Told only when something was left out: with a limit of 25 and 40 statements the page says
    // "The first 25 of 40".
    if (s.statements.size() > top) {
      out << "<p>The first " << top << " of " << FormatCount(s.statements.size()) << " (--top sets how many).</p>";
    }
    Table(out, "statements-table",
          {"#", "fingerprint", "count", "total ms", "mean ms", "p95 ms", "max ms", "rows", "errors",
           "slowest run (full text)"},
          rows, "No statement.");
    out << "</section>\n";
  }

  // Requests by kind.
  {
    std::vector<std::vector<Cell>> rows;
    for (const auto& k : s.kinds) {
      std::vector<Cell> row{Text(k.kind), Text(k.dbi), Count(k.count)};
      // Six time cells between three and one make the ten columns of the heads below. Unlike the
      // statements, the kinds are all listed, whatever the limit.
      for (Cell& c : Times(k.time, {Ms(k.time.Total()), Ms(k.time.Mean()), Percentile(k.time, 50),
                                    Percentile(k.time, 95), Percentile(k.time, 99), Ms(k.time.Max())})) {
        row.push_back(std::move(c));
      }
      row.push_back(Count(k.errors));
      rows.push_back(std::move(row));
    }
    out << "<section id=\"kinds\"><h2>Requests by kind</h2>";
    Table(out, "kinds-table",
          {"kind", "DBI name", "count", "total ms", "mean ms", "p50 ms", "p95 ms", "p99 ms", "max ms", "errors"},
          rows, "No request.");
    out << "</section>\n";
  }

  // Errors.
  {
    std::vector<std::vector<Cell>> rows;
    for (const auto& e : s.errors_by_code) {
      // Signed keeps negative codes as they are; Count takes an unsigned number and would turn -1
      // into a huge one.
      rows.push_back({Signed(e.rc), Signed(e.db_error), {"<span class=\"err-text\">" + Html(e.message) + "</span>", ""},
                      Count(e.count), Text(Where(e.first)), Pre(texts.Once(e.first_statement))});
    }
    out << "<section id=\"errors\"><h2>Errors</h2>";
    Table(out, "errors-table", {"return code", "database error", "message", "count", "first at", "first statement"},
          rows, "No error.");
    out << "</section>\n";
  }

  // Patterns.
  {
    std::vector<std::vector<Cell>> rows;
    for (const auto& p : s.repeats) {
      std::string what = "the same statement " + std::to_string(p.runs) + " times in a row";
      // With several such runs, the figure before it is that of the longest: runs of 50 and loops
      // of 3 read "the same statement 50 times in a row (the longest of 3 such runs)".
      if (p.loops > 1) what += " (the longest of " + std::to_string(p.loops) + " such runs)";
      rows.push_back({Text(what), Text(p.connection),
                      Count(p.first_line), timed(p) ? Ms(p.total_ms) : Cell{"", ""}, Pre(LongTexts::Cut(p.fingerprint))});
    }
    // Fetch loops go into the same rows after the repeats, so both need the same five cells, and
    // the message for an empty table appears only when neither kind was found.
    for (const auto& p : s.fetch_loops) {
      rows.push_back({Text(std::to_string(p.fetches) + " fetches of one row each"), Text(p.connection),
                      Count(p.first_line), timed(p) ? Ms(p.fetch_ms) : Cell{"", ""}, Pre(LongTexts::Cut(p.fingerprint))});
    }
    out << "<section id=\"patterns\"><h2>Patterns</h2>";
    Table(out, "patterns-table", {"pattern", "connection", "first line", "time ms", "statement"}, rows,
          "No query in a loop and no fetch loop of one row per request.");
    out << "</section>\n";
  }

  // Connections.
  {
    std::vector<std::vector<Cell>> rows;
    for (const auto& c : s.connections) {
      // The last cell names just the last request in flight, even if there are more. The test for
      // empty must come first, since back() on an empty vector is undefined behaviour.
      rows.push_back({Text(c.file), Text(c.connection), Text(c.dbms), Text(c.login), Count(c.sessions),
                      Text(c.first_banner), Text(c.last_banner), Count(c.requests), Count(c.errors),
                      c.timed ? Ms(c.driver_ms) : Cell{"", ""}, Text(Where(c.first_request)),
                      Text(Where(c.last_request)), Text(c.in_flight.empty() ? "" : Where(c.in_flight.back()))});
    }
    out << "<section id=\"connections\"><h2>Connections</h2>";
    Table(out, "connections-table",
          {"file", "connection", "DBMS", "login", "sessions", "first banner", "last banner", "requests", "errors",
           "driver ms", "first request", "last request", "in flight at the end"},
          rows, "No connection.");
    out << "</section>\n";
  }

  // Files.
  {
    std::vector<std::vector<Cell>> rows;
    for (const auto& f : s.files) {
      const auto& g = f.damage;
      std::string name = f.file;
      // A set read from several parts is one row, with the parts named in the order in which the
      // list holds them; the counts beside it are those of the whole entry.
      if (!f.parts.empty()) {
        name += " (a rolled set, read in the order written:";
        for (const auto& part : f.parts) name += " " + part;
        name += ")";
      }
      // The damage counts are matched to their heads by position alone: `mixed` stands under
      // "timings of a shared prefix" and `unplaced` under "timings no request owns". Reordering
      // either list without the other would mislabel the figures.
      rows.push_back({Text(name), Text(f.encoding), Count(f.bytes), Count(f.lines), Count(f.requests),
                      Count(g.nul_runs), Count(g.invalid_text), Count(g.foreign_lines), Count(g.cut_lines),
                      Count(g.incomplete), Count(g.mixed), Count(g.unplaced)});
    }
    out << "<section id=\"files\"><h2>Files read</h2>";
    Table(out, "files-table",
          {"file", "encoding", "bytes", "lines", "requests", "NUL runs", "bad text", "foreign lines", "cut lines",
           "incomplete requests", "timings of a shared prefix", "timings no request owns"},
          rows, "No file.");
    out << "</section>\n";
  }

  // The script comes after the tables because it looks for them as soon as it runs and does not
  // wait for the page to load; in the head it would find none and no column would sort.
  out << "</main>\n<script>" << kScript << "</script>\n</body></html>\n";
}

}  // namespace

int WriteHtmlReport(const CommandJob& job, const ReadInto& read, std::ostream& out, std::string* error) {
  SummaryBuilder summary(job.filters, job.summary);
  ReportData data(job.filters.top ? job.filters.top : kDefaultTop);
  Tee both(summary, data);
  // A failed read returns before anything is written to `out`; the reader gets `error` to fill in,
  // and no half-made page is left behind.
  if (!read(both, error)) return 1;
  // Finish is called after the read has ended, as the page needs the totals of the whole log
  // before its first section. Its result stays alive until WritePage returns, which is as long as
  // the page's references into it are used.
  WritePage(out, job, summary.Finish(), data);
  return 0;
}

}  // namespace qxtrace
