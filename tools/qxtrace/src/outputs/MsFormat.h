// Milliseconds as the outputs print them.
#pragma once

#include <cstdint>
#include <string>

#include "outputs/TextBuffer.h"

namespace qxtrace {

// Milliseconds with three decimals ("12.345", "-0.250"): the whole
// microseconds of `ms`, written as fixed point by hand. printf, or a string
// made per number, would be much of what the exports spend.
std::string FormatMs(double ms);
void AppendMs(TextBuffer& out, double ms);
// The same of whole microseconds, as the records keep their times: no
// rounding of a double per number, and made inline (a record has three).
inline void AppendMicrosAsMs(TextBuffer& out, int64_t us) {
  uint64_t u = static_cast<uint64_t>(us);
  if (us < 0) {
    out.push_back('-');
    u = uint64_t(0) - u;
  }
  out.decimal_unsigned(u / 1000);
  const unsigned frac = static_cast<unsigned>(u % 1000);
  char text[4] = {'.', static_cast<char>('0' + frac / 100), TextBuffer::kDigitPairs[2 * (frac % 100)],
                  TextBuffer::kDigitPairs[2 * (frac % 100) + 1]};
  out.append(text, 4);
}

}  // namespace qxtrace
