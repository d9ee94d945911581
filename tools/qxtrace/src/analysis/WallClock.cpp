// Wall-clock times of a log.
#include "analysis/WallClock.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "reading/CivilTime.h"

namespace qxtrace {

int64_t BannerNanos(const std::string& date_time) {
  int a = 0, b = 0, c = 0, hh = 0, mm = 0;
  char sep = 0;
  int y, mo, d;
  if (std::sscanf(date_time.c_str(), "%d/%d/%d %d:%d", &a, &b, &c, &hh, &mm) == 5) {
    mo = a; d = b; y = c;
  } else if (std::sscanf(date_time.c_str(), "%d-%d-%d%c%d:%d", &a, &b, &c, &sep, &hh, &mm) == 6 &&
             (sep == ' ' || sep == 'T')) {
    y = a; mo = b; d = c;
  } else {
    return -1;
  }
  if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || hh < 0 || hh > 23 || mm < 0 || mm > 59) {
    return -1;
  }
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return ((days * 24 + hh) * 60 + mm) * 60 * int64_t(1000000000);
}

bool ParseUtcOffset(const std::string& text, int* minutes) {
  if (text == "Z" || text == "z") {
    *minutes = 0;
    return true;
  }
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return false;
  std::string digits;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ':' && i == 3) continue;
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    digits += text[i];
  }
  if (digits.size() != 2 && digits.size() != 4) return false;
  int hh = std::stoi(digits.substr(0, 2));
  int mm = digits.size() == 4 ? std::stoi(digits.substr(2)) : 0;
  if (mm > 59 || hh * 60 + mm > 14 * 60) return false;
  *minutes = (text[0] == '-' ? -1 : 1) * (hh * 60 + mm);
  return true;
}

int64_t FileTimeNanos(const std::string& file) {
#if !defined(_WIN32)
  // The system's own time of the write, exactly: a conversion from the
  // library's file clock goes through two readings of "now", which makes
  // every run give a time a few tens of nanoseconds apart, and the exports
  // of a log without a banner would never read the same twice.
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return 0;
  int64_t ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
  return ns > 0 ? ns : 0;
#else
  namespace fs = std::filesystem;
  std::error_code ec;
  auto t = fs::last_write_time(fs::u8path(file), ec);
  if (ec) return 0;
  auto sys = std::chrono::system_clock::now() + (t - fs::file_time_type::clock::now());
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  return ns > 0 ? ns : 0;
#endif
}

}  // namespace qxtrace
