// What the HTML report gathers as the records stream by, besides the
// summary: the timeline of every connection, a histogram of driver times and
// the slowest requests with their full text. Everything is bounded: a lane
// keeps at most kMaxSegments segments (past that, neighbouring requests that
// are narrow on the drawing merge into one segment that counts them), the
// histogram has fixed bins, and only the `slowest` slowest requests are kept.
// Over all lanes at most about 2 * kTotalSegments are held: with many
// connections each lane gets a smaller share (never below kMinSegments).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analysis/Annotation.h"
#include "analysis/Summary.h"

namespace qxtrace {

enum class BarKind : uint8_t { kStatement, kFetch, kTransaction, kConnect, kOther, kMerged };

// A stretch of a lane: one request, or several neighbours merged.
struct Segment {
  int64_t start_us = 0;
  int64_t end_us = 0;
  uint32_t requests = 0;
  uint32_t errors = 0;
  int64_t error_us = 0;    // the drawn time of its failed requests
  double max_ms = 0.0;     // the longest request in it
  bool timed = false;      // some request in it showed its driver time
  BarKind kind = BarKind::kOther;
  uint64_t seq = 0;        // the (first) request's number on its connection
  uint64_t line = 0;       // and its line in the log
  std::string label;       // a single request: its title and the start of its text
  std::string error;       // the (first) error's text
};

// A connection's drawing; what the connection is and its figures are the
// summary's.
struct Lane {
  std::string file;
  std::string connection;
  std::vector<int64_t> session_starts_us;  // where each later session begins
  std::vector<Segment> segments;
  int64_t end_us = 0;      // the end of its track
  int session = 0;         // of its last request
  bool merged = false;     // some segments hold several requests
  // Where its track meets the logged time of day (microseconds since
  // 1970) rather than the cumulative driver time from 0: the start of its
  // first request that carried the time (kUnknownTime: none did). The
  // drawing lays such lanes from the earliest of these.
  int64_t first_stamp_us = kUnknownTime;
};

struct SlowRequest {
  RequestRef request;      // where it stands, its title and its full text
  std::string statement;   // for a request without text of its own: the statement it works on
  double driver_ms = 0.0;
  bool error = false;
  std::string result;      // "ERROR -1 (rc 1): message" for a failure
  uint64_t order = 0;      // its place among the timed requests: of two as slow, the earlier ranks first
};

class ReportData : public AnnotatedVisitor {
 public:
  static constexpr size_t kMaxSegments = 1000;
  static constexpr size_t kMinSegments = 16;
  static constexpr size_t kTotalSegments = 50000;

  explicit ReportData(size_t slowest);
  bool OnRequest(const AnnotatedRequest& a) override;

  // Lanes in the order their connections first appeared.
  const std::vector<Lane>& Lanes() const { return lanes_; }
  // Requests and their driver time in each bin of TimeBinOf.
  const std::vector<uint64_t>& BinCounts() const { return bin_counts_; }
  const std::vector<double>& BinTotals() const { return bin_totals_; }
  uint64_t Untimed() const { return untimed_; }
  // What each lane may keep now: its share of kTotalSegments.
  size_t LaneLimit() const;
  // The slowest requests, slowest first.
  std::vector<SlowRequest> Slowest() const;

 private:
  Lane& LaneOf(const RequestRecord& r);
  void Compact(Lane& lane, size_t limit);

  size_t slowest_limit_;
  std::vector<Lane> lanes_;
  std::map<std::pair<std::string, std::string>, size_t> lane_index_;
  // The lane of the last request, found again by its names tag: requests of
  // one connection come in runs.
  size_t last_lane_ = 0;
  uint64_t last_tag_ = 0;  // 0: none
  // The room of labels whose segments merged, for the next segments' labels:
  // nearly every request's segment merges, and its label would otherwise be
  // an allocation made and freed per request.
  std::vector<std::string> spare_labels_;
  std::vector<uint64_t> bin_counts_;
  std::vector<double> bin_totals_;
  uint64_t untimed_ = 0;
  size_t segments_ = 0;  // over all lanes
  std::vector<SlowRequest> slowest_;  // a min-heap on driver_ms
  uint64_t timed_ = 0;                 // timed requests met
};

// The time that a lane's segments span on the drawing: from the first of
// them, or where its time of day begins (what comes before is drawn at the
// lane's start, and the years between the two are not drawn).
int64_t DrawnSpan(const std::vector<Segment>& segments, int64_t first_stamp_us);

// Merges neighbouring segments that together span at most `width_us`; a
// segment wider than that stays on its own, with its text.
std::vector<Segment> MergeNarrow(std::vector<Segment> segments, int64_t width_us);
// The same in place; the labels of segments merged away go to `spare` (while
// it holds fewer than `keep`).
void MergeNarrowInPlace(std::vector<Segment>& segments, int64_t width_us, std::vector<std::string>& spare,
                        size_t keep);

// "ERROR -1 (rc 942): message", the result of a failed request as the report shows it.
std::string ResultText(const RequestRecord& r);

}  // namespace qxtrace
