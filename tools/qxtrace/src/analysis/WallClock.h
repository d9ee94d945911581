// Wall-clock times of a log: a banner's date and time (the local time of the
// machine that wrote the log, in a zone given by its offset), the offset as
// people write it, and a file's last write, all as nanoseconds since 1970.
#pragma once

#include <cstdint>
#include <string>

namespace qxtrace {

// A banner's "MM/DD/YYYY HH:MM" (or "YYYY-MM-DD HH:MM"), as UTC, in
// nanoseconds since 1970; -1 when it is not a date and time.
int64_t BannerNanos(const std::string& date_time);

// "+01:00", "-05:30", "+0100", "Z" as minutes east of UTC; false when the
// text is none of these or lies beyond 14 hours.
bool ParseUtcOffset(const std::string& text, int* minutes);

// The file's last write as nanoseconds since 1970, 0 when unknown.
int64_t FileTimeNanos(const std::string& file);

}  // namespace qxtrace
