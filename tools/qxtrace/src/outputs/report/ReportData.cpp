// The report's bounded gathering of timeline, histogram and slowest requests.
#include "outputs/report/ReportData.h"

#include <algorithm>
#include <string_view>

#include "analysis/TimeBins.h"
#include "outputs/JsonText.h"

namespace qxtrace {

namespace {

// Gathers the report's drawing data while requests stream through OnRequest, in bounded memory. A
// kept request becomes a segment on its connection's lane and then counts either in the histogram,
// with a chance to enter the slowest list, or as untimed. When a lane or the total grows too
// large, Compact merges narrow neighbours and hands their label strings back for the next
// segments. The lane vectors, segments_ and spare_labels_ therefore have to change together.
BarKind KindOf(RequestGroup g) {
  switch (g) {
    case RequestGroup::kStatement: return BarKind::kStatement;
    case RequestGroup::kFetch: return BarKind::kFetch;
    case RequestGroup::kTransaction: return BarKind::kTransaction;
    case RequestGroup::kConnect: return BarKind::kConnect;
    default: return BarKind::kOther;
  }
}

// Used as the heap's "less than", this puts the least slow kept request at the front, where it can
// be compared and evicted cheaply; used for sorting, it gives slowest first.
bool Slower(const SlowRequest& a, const SlowRequest& b) {
  if (a.driver_ms != b.driver_ms) return a.driver_ms > b.driver_ms;
  return a.order < b.order;
}

}  // namespace

std::string ResultText(const RequestRecord& r) {
  std::string t = "ERROR " + std::to_string(r.rc);
  if (r.db_error != 0) t += " (rc " + std::to_string(r.db_error) + ")";
  if (!r.message.empty()) t += ": " + r.message;
  return t;
}

ReportData::ReportData(size_t slowest)
    : slowest_limit_(slowest), bin_counts_(TimeBinBounds().size() + 1, 0),
      bin_totals_(TimeBinBounds().size() + 1, 0.0) {}

Lane& ReportData::LaneOf(const RequestRecord& r) {
  // Tag 0 means no tag, so it must not match the initial last_tag_ of 0, when there may be no lane
  // to return.
  if (r.names_tag != 0 && r.names_tag == last_tag_) return lanes_[last_lane_];
  auto key = std::make_pair(r.file, r.connection);
  auto it = lane_index_.find(key);
  if (it == lane_index_.end()) {
    it = lane_index_.emplace(std::move(key), lanes_.size()).first;
    lanes_.emplace_back();
    lanes_.back().file = r.file;
    lanes_.back().connection = r.connection;
  }
  last_lane_ = it->second;
  last_tag_ = r.names_tag;
  return lanes_[last_lane_];
}

bool ReportData::OnRequest(const AnnotatedRequest& a) {
  // A request the filters drop leaves no trace, not even in the untimed count.
  if (!a.kept) return true;
  const RequestRecord& r = a.record;
  Lane& lane = LaneOf(r);
  const std::string& statement = a.statement.text;
  BarKind kind = KindOf(a.group);
  // A later session's line goes at the first of its requests that the
  // filters keep.
  if (r.session != lane.session && r.session > 1) lane.session_starts_us.push_back(a.track_start_us);
  lane.session = r.session;
  if (a.time_of_day && lane.first_stamp_us == kUnknownTime) lane.first_stamp_us = a.track_start_us;

  Segment& s = lane.segments.emplace_back();
  s.start_us = a.track_start_us;
  s.end_us = a.track_start_us + a.track_dur_us;
  lane.end_us = std::max(lane.end_us, s.end_us);
  s.requests = 1;
  s.errors = r.error ? 1 : 0;
  s.error_us = r.error ? a.track_dur_us : 0;
  s.max_ms = r.driver_ms.shown ? r.driver_ms.ms : 0.0;
  s.timed = r.driver_ms.shown;
  s.kind = kind;
  s.seq = r.seq;
  s.line = r.line;
  // The label is made in place, in the room of a label merged away: most
  // segments merge soon, so a label is mostly made for nothing and should
  // cost little.
  if (!spare_labels_.empty()) {
    s.label = std::move(spare_labels_.back());
    spare_labels_.pop_back();
  }
  std::string_view head = !r.kind.empty() ? std::string_view(r.kind) : !r.dbi.empty() ? std::string_view(r.dbi)
                                                                                      : "request";
  const std::string& query = QueryOf(a);
  const std::string& text = !query.empty() ? query : r.text;
  s.label.assign(head);
  if (!text.empty()) {
    s.label += ": ";
    AppendShortLabel(s.label, text, 80);
  }
  if (r.error) s.error = ShortLabel(ResultText(r), 160);
  ++segments_;
  size_t limit = LaneLimit();
  // Waiting for twice the limit spreads the cost of a merging pass over many requests: with a
  // limit of 1000 it runs at 2000 segments. Compacting moves segments, so `s` must not be used
  // from here on.
  if (lane.segments.size() >= 2 * limit) Compact(lane, limit);
  // More connections came: every lane gives up part of its share.
  if (segments_ > 2 * std::max(kTotalSegments, lanes_.size() * (kMinSegments + 1))) {
    for (auto& l : lanes_) {
      if (l.segments.size() > limit) Compact(l, limit);
    }
  }

  if (r.driver_ms.shown) {
    size_t bin = TimeBinOfMicros(r.driver_ms.us);
    ++bin_counts_[bin];
    bin_totals_[bin] += r.driver_ms.ms;

    ++timed_;
    // A limit of 0 has to be ruled out first, as front() needs a non-empty heap. A request merely
    // as slow as the front does not displace it, which agrees with Slower ranking the earlier one
    // first.
    if (slowest_limit_ > 0 &&
        (slowest_.size() < slowest_limit_ || r.driver_ms.ms > slowest_.front().driver_ms)) {
      SlowRequest q{RequestRef{r.file, r.connection, r.line, r.seq, r.kind, r.text},
                    a.own_statement ? std::string() : statement, r.driver_ms.ms, r.error,
                    r.error ? ResultText(r) : std::string(), timed_};
      if (slowest_.size() == slowest_limit_) {
        std::pop_heap(slowest_.begin(), slowest_.end(), Slower);
        slowest_.pop_back();
      }
      slowest_.push_back(std::move(q));
      std::push_heap(slowest_.begin(), slowest_.end(), Slower);
    }
  } else {
    ++untimed_;
  }
  return true;
}

void MergeNarrowInPlace(std::vector<Segment>& segments, int64_t width_us, std::vector<std::string>& spare,
                        size_t keep) {
  size_t out = 0;  // segments [0, out) are the result so far
  for (size_t i = 0; i < segments.size(); ++i) {
    Segment& s = segments[i];
    // The width is measured from the start of the group so far, not from the previous request.
    // With a width of 10, segments 0-3 and 4-9 merge, but 9-12 would stretch the group to 12 and
    // starts a new one.
    if (out > 0 && s.end_us - segments[out - 1].start_us <= width_us) {
      Segment& m = segments[out - 1];
      m.end_us = std::max(m.end_us, s.end_us);
      m.requests += s.requests;
      if (m.error.empty()) m.error = std::move(s.error);
      m.errors += s.errors;
      m.error_us += s.error_us;
      m.max_ms = std::max(m.max_ms, s.max_ms);
      m.timed = m.timed || s.timed;
      m.kind = BarKind::kMerged;
      // A label describes a single request, so the group drops it, while seq, line and start stay
      // those of its first request.
      m.label.clear();
      if (spare.size() < keep) {
        s.label.clear();
        spare.push_back(std::move(s.label));
      }
    } else {
      // Slot `out` holds a segment already merged away, so swapping closes the gap without copying
      // strings.
      if (out != i) std::swap(segments[out], s);
      ++out;
    }
  }
  segments.resize(out);
}

std::vector<Segment> MergeNarrow(std::vector<Segment> segments, int64_t width_us) {
  std::vector<std::string> spare;
  MergeNarrowInPlace(segments, width_us, spare, 0);
  return segments;
}

size_t ReportData::LaneLimit() const {
  // With 10 lanes the share of 5000 is cut to 1000; with 100 it is 500; with 4000 the share of 12
  // is raised to 16.
  size_t share = kTotalSegments / std::max<size_t>(1, lanes_.size());
  return std::clamp(share, kMinSegments, kMaxSegments);
}

// Neighbours that together are narrower than 2/limit of the lane merge, which
// leaves at most limit + 1 segments: any two neighbours then span more.
int64_t DrawnSpan(const std::vector<Segment>& segments, int64_t first_stamp_us) {
  if (segments.empty()) return 0;
  int64_t from = segments.front().start_us;
  // Without this, a lane that starts near 0 and later gets times since 1970 would span decades,
  // and the merge width derived from it would swallow nearly everything.
  if (first_stamp_us != kUnknownTime) from = std::max(from, first_stamp_us);
  return segments.back().end_us - from;
}

void ReportData::Compact(Lane& lane, size_t limit) {
  if (lane.segments.empty()) return;
  int64_t span = DrawnSpan(lane.segments, lane.first_stamp_us);
  // A span of 1,000,000 us with a limit of 1000 gives a width of 2000 us. The floor of 1 keeps the
  // width positive when the span is tiny or zero.
  int64_t width = std::max<int64_t>(1, 2 * span / static_cast<int64_t>(limit));
  size_t before = lane.segments.size();
  MergeNarrowInPlace(lane.segments, width, spare_labels_, 2 * kMaxSegments);
  if (lane.segments.size() < before) lane.merged = true;
  segments_ -= before - lane.segments.size();
}

std::vector<SlowRequest> ReportData::Slowest() const {
  // The heap orders just its front, so a copy is sorted and the heap stays valid for further
  // requests.
  std::vector<SlowRequest> v = slowest_;
  std::sort(v.begin(), v.end(), Slower);
  return v;
}

}  // namespace qxtrace
