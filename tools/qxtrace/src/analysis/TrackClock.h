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

#include <cstdint>

#include "reading/LogModel.h"

namespace qxtrace {

struct TrackSlot {
  int64_t start_us = 0;
  int64_t dur_us = 0;
  bool timed = false;      // the log showed the request's driver time
  bool new_session = false;  // the first request of a session on this track
};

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

}  // namespace qxtrace
