// Calendar dates as days since 1970, and the time-of-day stamp that a
// request's first line may carry: "[YYYY-MM-DDTHH:MM:SS.ffffffZ] " right
// after the line's prefix (UTC, microseconds).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qxtrace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);

// Microseconds since 1970 as the stamp shows them: "2026-12-25T01:47:12.345678Z".
std::string UtcText(int64_t us);

// The stamp's length on the line: the 29 characters of "[...]" and its blank.
constexpr size_t kStampLength = 30;

// Whether `body` begins with a stamp in exactly that shape; *us gets its time
// in microseconds since 1970 (UTC).
bool ParseTimeOfDayStamp(std::string_view body, int64_t* us);

}  // namespace qxtrace
