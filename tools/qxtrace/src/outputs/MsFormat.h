// Milliseconds as the outputs print them.
#pragma once

#include <string>

namespace qxtrace {

// Milliseconds with three decimals ("12.345"), made without printf, which
// the exports would otherwise spend much of their time in.
std::string FormatMs(double ms);

}  // namespace qxtrace
