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
void AppendMs(std::string& out, double ms);
void AppendMs(TextBuffer& out, double ms);
// The same of whole microseconds, as the records keep their times: no
// rounding of a double per number.
void AppendMicrosAsMs(TextBuffer& out, int64_t us);

}  // namespace qxtrace
