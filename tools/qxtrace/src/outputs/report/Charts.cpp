// The report's SVG drawings. All lanes share one scale, so that lanes can be
// compared: the longest connection spans the whole width.
#include "outputs/report/Charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>

#include "analysis/TimeBins.h"
#include "outputs/JsonText.h"
#include "outputs/MsFormat.h"
#include "outputs/report/HtmlText.h"

namespace qxtrace {

namespace {

constexpr int kLabelWidth = 260;
constexpr int kPlotWidth = 900;
constexpr int kLaneHeight = 26;
constexpr int kBarHeight = 14;
constexpr int kAxisHeight = 30;

const char* KindClass(BarKind k) {
  switch (k) {
    case BarKind::kStatement: return "k-stmt";
    case BarKind::kFetch: return "k-fetch";
    case BarKind::kTransaction: return "k-tran";
    case BarKind::kConnect: return "k-conn";
    case BarKind::kMerged: return "k-many";
    default: return "k-other";
  }
}

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// A round step for an axis of `span` that gives about five ticks.
double TickStep(double span) {
  double raw = span / 5.0;
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= raw) return m * p;
  }
  return 10.0 * p;
}

std::string MsLabel(double ms) {
  char buf[32];
  if (ms >= 1000.0) std::snprintf(buf, sizeof buf, "%g s", ms / 1000.0);
  else if (ms > 0.0 && ms < 1.0) std::snprintf(buf, sizeof buf, "%g \xC2\xB5s", ms * 1000.0);
  else std::snprintf(buf, sizeof buf, "%g ms", ms);
  return buf;
}

}  // namespace

int64_t StampOrigin(const std::vector<Lane>& lanes) {
  int64_t origin = kUnknownTime;
  for (const auto& lane : lanes) {
    if (lane.first_stamp_us != kUnknownTime && (origin == kUnknownTime || lane.first_stamp_us < origin)) {
      origin = lane.first_stamp_us;
    }
  }
  return origin;
}

void WriteTimelineSvg(std::ostream& out, const ReportData& data, const Summary& summary) {
  std::map<std::pair<std::string, std::string>, const ConnectionSummary*> connections;
  for (const auto& c : summary.connections) connections[{c.file, c.connection}] = &c;
  static const ConnectionSummary kUnknown;

  const auto& lanes = data.Lanes();
  // A lane on cumulative driver time starts at 0; lanes whose log shows the
  // time of day (microseconds since 1970) start together at the earliest
  // request that carried it, so that they line up on the clock.
  const int64_t stamp_origin = StampOrigin(lanes);
  auto origin_of = [stamp_origin](const Lane& lane) {
    return lane.first_stamp_us == kUnknownTime ? int64_t(0) : stamp_origin;
  };
  int64_t span_us = 1;
  for (const auto& lane : lanes) span_us = std::max(span_us, lane.end_us - origin_of(lane));
  const double scale = double(kPlotWidth) / double(span_us);
  const int height = kAxisHeight + int(lanes.size()) * kLaneHeight + 6;
  const int width = kLabelWidth + kPlotWidth + 20;

  std::string svg = "<svg id=\"timeline-svg\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                    "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                    std::to_string(height) + "\" role=\"img\" aria-label=\"timeline of every connection\">";
  // The axis: cumulative driver time.
  double span_ms = double(span_us) / 1000.0;
  double step = TickStep(span_ms);
  svg += "<g class=\"axis\">";
  for (double t = 0; t <= span_ms * 1.0001; t += step) {
    double x = kLabelWidth + t * 1000.0 * scale;
    svg += "<line x1=\"" + Num(x) + "\" y1=\"" + std::to_string(kAxisHeight - 6) + "\" x2=\"" + Num(x) + "\" y2=\"" +
           std::to_string(height - 4) + "\"/><text x=\"" + Num(x) + "\" y=\"" + std::to_string(kAxisHeight - 10) +
           "\">" + Html(MsLabel(t)) + "</text>";
  }
  svg += "</g>";

  out << svg;
  svg.clear();

  const int64_t pixel_us = static_cast<int64_t>(double(span_us) / kPlotWidth);
  // Lanes of several logs are told apart by their log's name.
  bool several_files = false;
  for (const auto& lane : lanes) several_files = several_files || lane.file != lanes.front().file;

  int y = kAxisHeight;
  for (const auto& lane : lanes) {
    const int64_t origin = origin_of(lane);
    // Requests of a lane laid before its first time of day (a session
    // without the stamps before one with them) stand at its start.
    auto x_of = [&](int64_t us) { return kLabelWidth + double(std::max<int64_t>(0, us - origin)) * scale; };
    std::vector<Segment> segments = MergeNarrow(lane.segments, pixel_us);
    // A lane that has not been compacted since more lanes came gets its share.
    const size_t limit = data.LaneLimit();
    if (segments.size() > limit + 1) {
      int64_t lane_span = DrawnSpan(segments, lane.first_stamp_us);
      segments = MergeNarrow(std::move(segments), std::max<int64_t>(1, 2 * lane_span / int64_t(limit)));
    }
    // What a lane drew before its time of day began stands at its start:
    // one bar.
    if (lane.first_stamp_us != kUnknownTime) {
      auto stamped = std::find_if(segments.begin(), segments.end(),
                                  [&lane](const Segment& s) { return s.start_us >= lane.first_stamp_us; });
      if (stamped - segments.begin() > 1) {
        std::vector<Segment> before = MergeNarrow({std::make_move_iterator(segments.begin()),
                                                   std::make_move_iterator(stamped)}, lane.first_stamp_us);
        segments.erase(segments.begin() + 1, stamped);
        segments.front() = std::move(before.front());
      }
    }
    const bool merged = lane.merged || segments.size() < lane.segments.size();
    auto found = connections.find({lane.file, lane.connection});
    const ConnectionSummary& c = found != connections.end() ? *found->second : kUnknown;
    std::string name = lane.connection;
    if (!c.dbms.empty()) name += " " + c.dbms;
    std::string label = name;
    if (several_files) {
      size_t slash = lane.file.find_last_of("/\\");
      label = lane.file.substr(slash == std::string::npos ? 0 : slash + 1) + " " + name;
    }
    std::string about = lane.file + " " + name + ": " + std::to_string(c.requests) + " requests, " +
                        (c.timed ? FormatMs(c.driver_ms) + " ms driver time, " : std::string("no driver time shown, ")) +
                        std::to_string(c.errors) + " errors, " + std::to_string(std::max(1, c.sessions)) +
                        " sessions" + (merged ? " (narrow neighbouring requests drawn as one bar)" : "");
    svg += "<g class=\"lane\" data-connection=\"" + Html(lane.connection) + "\" data-file=\"" + Html(lane.file) +
           "\" data-requests=\"" + std::to_string(c.requests) + "\" data-errors=\"" +
           std::to_string(c.errors) + "\" data-end-us=\"" + std::to_string(lane.end_us) + "\" data-origin-us=\"" +
           std::to_string(origin) + "\">";
    svg += "<title>" + Html(about) + "</title>";
    svg += "<rect class=\"lane-bg\" x=\"" + std::to_string(kLabelWidth) + "\" y=\"" + std::to_string(y + 2) +
           "\" width=\"" + std::to_string(kPlotWidth) + "\" height=\"" + std::to_string(kLaneHeight - 4) + "\"/>";
    svg += "<text class=\"lane-label\" x=\"4\" y=\"" + std::to_string(y + kLaneHeight / 2 + 4) + "\">" +
           Html(ShortLabel(label, 38)) + "</text>";
    const int bar_y = y + (kLaneHeight - kBarHeight) / 2;
    for (const auto& s : segments) {
      double x = x_of(s.start_us);
      double w = std::max(1.0, x_of(s.end_us) - x);
      std::string tip;
      // A request that shows no time (a log without timing, a request in
      // flight at the end) is drawn a microsecond wide: that is no figure.
      if (s.requests == 1) {
        tip = "#" + std::to_string(s.seq) + " (line " + std::to_string(s.line) + ") " + s.label + " — " +
              (s.timed ? FormatMs(s.max_ms) + " ms" : std::string("no time shown"));
      } else if (s.timed) {
        tip = std::to_string(s.requests) + " requests from #" + std::to_string(s.seq) + " — " +
              FormatMs(double(s.end_us - s.start_us) / 1000.0) + " ms, the longest " + FormatMs(s.max_ms) + " ms";
      } else {
        tip = std::to_string(s.requests) + " requests from #" + std::to_string(s.seq) + " — no time shown";
      }
      // A bar is red by the share of its time that failed requests took, so
      // that one failure among thousands of requests does not paint them all;
      // every failure keeps its own mark above the bar.
      const int64_t span = std::max<int64_t>(1, s.end_us - s.start_us);
      const bool red = s.errors && (s.requests == 1 || 2 * s.error_us > span);
      if (s.errors) {
        tip += "; " + std::to_string(s.errors) + " error" + (s.errors > 1 ? "s" : "");
        if (s.requests > 1) tip += " (" + std::to_string(std::min<int64_t>(100, 100 * s.error_us / span)) + "% of its time)";
        tip += ": " + s.error;
      }
      svg += "<rect class=\"bar " + std::string(KindClass(s.kind)) + (red ? " err" : "") + "\" data-seq=\"" +
             std::to_string(s.seq) + "\" data-requests=\"" + std::to_string(s.requests) + "\" data-start-us=\"" +
             std::to_string(s.start_us) + "\" data-end-us=\"" + std::to_string(s.end_us) + "\" x=\"" + Num(x) +
             "\" y=\"" + std::to_string(bar_y) + "\" width=\"" + Num(w) + "\" height=\"" +
             std::to_string(kBarHeight) + "\"><title>" + Html(tip) + "</title></rect>";
    }
    // Errors on top of the bars, so that a narrow failed request is seen.
    for (const auto& s : segments) {
      if (!s.errors) continue;
      double x = x_of(s.end_us);
      svg += "<path class=\"error-mark\" data-seq=\"" + std::to_string(s.seq) + "\" d=\"M" + Num(x) + " " +
             std::to_string(bar_y - 1) + " l-4 -6 h8 z\"><title>" + Html(s.error) + "</title></path>";
    }
    for (int64_t at : lane.session_starts_us) {
      double x = x_of(at);
      svg += "<line class=\"session-mark\" x1=\"" + Num(x) + "\" y1=\"" + std::to_string(y + 1) + "\" x2=\"" +
             Num(x) + "\" y2=\"" + std::to_string(y + kLaneHeight - 1) + "\"/>";
    }
    svg += "</g>";
    out << svg;
    svg.clear();
    y += kLaneHeight;
  }
  out << "</svg>";
}

std::string HistogramSvg(const ReportData& data) {
  const auto& counts = data.BinCounts();
  const auto& totals = data.BinTotals();
  const auto& bounds = TimeBinBounds();
  // Only the bins from the first to the last that holds a request.
  size_t first = counts.size(), last = 0;
  uint64_t most = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i]) {
      first = std::min(first, i);
      last = i;
      most = std::max(most, counts[i]);
    }
  }
  if (first == counts.size()) return "<p class=\"empty\">No request shows a driver time.</p>";
  const int bar_w = 44, gap = 6, plot_h = 180, top = 24, bottom = 46;
  const int n = int(last - first + 1);
  const int width = std::max(480, 60 + n * (bar_w + gap));  // room for the axis title
  const int height = top + plot_h + bottom;
  std::string svg = "<svg id=\"histogram-svg\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" role=\"img\" aria-label=\"histogram of driver times\">";
  svg += "<line class=\"base\" x1=\"50\" y1=\"" + std::to_string(top + plot_h) + "\" x2=\"" + std::to_string(width) +
         "\" y2=\"" + std::to_string(top + plot_h) + "\"/>";
  for (size_t i = first; i <= last; ++i) {
    int x = 56 + int(i - first) * (bar_w + gap);
    double h = most ? double(counts[i]) / double(most) * plot_h : 0.0;
    if (counts[i] && h < 1.0) h = 1.0;
    std::string range = (i == 0 ? std::string("up to ") + MsLabel(bounds[0])
                         : i == bounds.size() ? std::string("over ") + MsLabel(bounds.back())
                                              : MsLabel(bounds[i - 1]) + " to " + MsLabel(bounds[i]));
    std::string upper = i < bounds.size() ? MsLabel(bounds[i]) : "> " + MsLabel(bounds.back());
    svg += "<g class=\"bin\" data-count=\"" + std::to_string(counts[i]) + "\" data-total-ms=\"" +
           FormatMs(totals[i]) + "\"><title>" + Html(range + ": " + std::to_string(counts[i]) + " requests, " +
                                                       FormatMs(totals[i]) + " ms in all") + "</title>";
    svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + Num(top + plot_h - h) + "\" width=\"" +
           std::to_string(bar_w) + "\" height=\"" + Num(h) + "\"/>";
    svg += "<text class=\"count\" x=\"" + std::to_string(x + bar_w / 2) + "\" y=\"" + Num(top + plot_h - h - 4) +
           "\">" + std::to_string(counts[i]) + "</text>";
    svg += "<text class=\"bound\" x=\"" + std::to_string(x + bar_w / 2) + "\" y=\"" +
           std::to_string(top + plot_h + 16) + "\">" + Html(upper) + "</text></g>";
  }
  svg += "<text class=\"axis-title\" x=\"56\" y=\"" + std::to_string(height - 8) +
         "\">driver time of one request: each bar counts the requests up to the time below it</text></svg>";
  return svg;
}

}  // namespace qxtrace
