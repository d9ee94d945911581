// Places requests on their connection's track (see TrackClock.h).
#include "analysis/TrackClock.h"

#include <algorithm>

namespace qxtrace {

TrackSlot TrackClock::Place(const RequestRecord& r) {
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
