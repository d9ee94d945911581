// Milliseconds with three decimals.
#include "outputs/MsFormat.h"

#include <cstdint>

#include "reading/LogModel.h"

namespace qxtrace {

std::string FormatMs(double ms) {
  int64_t us = MsToMicros(ms);
  std::string out = us < 0 ? "-" : "";
  uint64_t u = us < 0 ? uint64_t(0) - uint64_t(us) : uint64_t(us);
  out += std::to_string(u / 1000);
  char frac[4] = {char('0' + u % 1000 / 100), char('0' + u % 100 / 10), char('0' + u % 10), 0};
  out += '.';
  out += frac;
  return out;
}

}  // namespace qxtrace
