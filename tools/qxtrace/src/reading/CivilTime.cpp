// Calendar arithmetic and the time-of-day stamp.
#include "reading/CivilTime.h"

#include <cstdio>

namespace qxtrace {

// Counts years from 1 March, so a leap day falls at the end of its year and month lengths follow
// one formula. Whole 400-year eras of 146097 days are set apart first. 1970-01-01 becomes year
// 1969, era 4, day 135080 of it, and 584388 + 135080 - 719468 gives 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string UtcText(int64_t us) {
  const int64_t kDay = 86400000000LL;
  // Division truncates toward zero, so times before 1970 are shifted to round down: -1 gives day
  // -1 and a rest of 86399999999, not a negative time of day.
  int64_t days = us >= 0 ? us / kDay : (us - kDay + 1) / kDay;
  int64_t rest = us - days * kDay;
  // The civil date of a day number: DaysFromCivil the other way.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The corrections keep a leap day in its own year: doe 1460 gives 1459 / 365 = 3, where 1460 /
  // 365 would give 4.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2);
  char buf[160];  // room for any figures, though a date needs 27
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rest / 3600000000LL),
                static_cast<long long>(rest / 60000000LL % 60), static_cast<long long>(rest / 1000000 % 60),
                static_cast<long long>(rest % 1000000));
  return buf;
}

// Leaves *us untouched unless the whole stamp passes.
bool ParseTimeOfDayStamp(std::string_view b, int64_t* us) {
  // "[2026-12-25T01:47:12.345678Z] "
  //  0123456789012345678901234567890
  if (b.size() < kStampLength || b[0] != '[') return false;
  static constexpr char kShape[] = "[dddd-dd-ddTdd:dd:dd.ddddddZ] ";
  int64_t n[7] = {};
  int field = 0;
  for (size_t i = 0; i < kStampLength; ++i) {
    char want = kShape[i], c = b[i];
    if (want == 'd') {
      if (c < '0' || c > '9') return false;
      n[field] = n[field] * 10 + (c - '0');
    } else {
      if (c != want) return false;
      // Six separators lead through the seven fields; the brackets, "Z" and blank advance nothing.
      if (want == '-' || want == 'T' || want == ':' || want == '.') ++field;
    }
  }
  // n: year, month, day, hour, minute, second, microseconds
  if (n[1] < 1 || n[1] > 12 || n[2] < 1 || n[2] > 31 || n[3] > 23 || n[4] > 59 || n[5] > 60) return false;
  int64_t days = DaysFromCivil(n[0], static_cast<unsigned>(n[1]), static_cast<unsigned>(n[2]));
  *us = (((days * 24 + n[3]) * 60 + n[4]) * 60 + n[5]) * 1000000 + n[6];
  return true;
}

}  // namespace qxtrace
