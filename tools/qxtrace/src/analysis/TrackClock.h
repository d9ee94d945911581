// Where a request lies on its connection's track, in microseconds of the
// connection's cumulative driver time. The annotation stage places every
// request once, so that the Chrome trace and the report's timeline draw the
// same picture.
//
// The reader gives each request its start on the cumulative time of its
// session. A later session (a new process that got the same block address,
// or output switched off and on) may start again from zero: it is laid after
// the end of the track, so slices of one track never overlap. A log without
// times still shows the order of its requests: until a connection has shown
// a time, each untimed request takes one microsecond; after that an untimed
// request is a mark of no width at the end of the track. A request whose
// line carries the time of day is laid at that time (microseconds since
// 1970), and the requests after it that carry none follow it on their
// cumulative time.
#pragma once

#include <algorithm>
#include <cstdint>

#include "reading/LogModel.h"

namespace qxtrace {

struct TrackSlot {
  int64_t start_us = 0;
  int64_t dur_us = 0;
  bool timed = false;      // the log showed the request's driver time
  bool new_session = false;  // the first request of a session on this track
};

// Inline: it runs for every request, and a slot returned through memory
// from a call was read back before its stores had landed.
class TrackClock {
 public:
  TrackSlot Place(const RequestRecord& r);
  int64_t End() const { return end_us_; }

 private:
  int64_t base_us_ = 0;  // added to the reader's start for this session
  int64_t end_us_ = 0;   // end of the last slice laid
  int session_ = 0;
  bool seen_time_ = false;
};

inline TrackSlot TrackClock::Place(const RequestRecord& r) {
  TrackSlot slot;
  slot.new_session = r.session != session_;
  session_ = r.session;
  slot.timed = r.driver_ms.shown;
  if (r.time_of_day_us != kNoTimeOfDay) {
    // The logged time; never before the end of the track (rounding, or a
    // clock set back).
    slot.dur_us = slot.timed ? std::max<int64_t>(0, r.driver_ms.us) : 0;
    slot.start_us = std::max(r.time_of_day_us, end_us_);
    base_us_ = slot.start_us - r.start_us;
    seen_time_ = true;
    end_us_ = slot.start_us + slot.dur_us;
    return slot;
  }
  if (!slot.timed) {
    slot.start_us = end_us_;
    slot.dur_us = seen_time_ ? 0 : 1;
    end_us_ += slot.dur_us;
    return slot;
  }
  seen_time_ = true;
  slot.dur_us = r.driver_ms.us;
  if (slot.dur_us < 0) slot.dur_us = 0;
  int64_t start = base_us_ + r.start_us;
  // Never before the end of the track: a session that starts again from zero,
  // or a start that rounding put a microsecond early.
  if (start < end_us_) {
    base_us_ += end_us_ - start;
    start = end_us_;
  }
  slot.start_us = start;
  end_us_ = start + slot.dur_us;
  return slot;
}

}  // namespace qxtrace
