// The one binning of driver times that histograms count in: upper bounds in
// ms in 1, 2, 5 steps from a microsecond to 50 seconds (0.001, 0.002, 0.005,
// 0.01, ..., 50000), and a last bin for the rest. A time equal to a bound
// belongs to the bin that the bound closes. Coarser histograms are unions of
// these bins, so that every histogram of one log agrees with the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxtrace {

const std::vector<double>& TimeBinBounds();
// The bin of a time in ms: 0 .. TimeBinBounds().size().
size_t TimeBinOf(double ms);
// The same of a time in whole microseconds (TimeBinOf(us / 1000.0)): most
// driver times are below a few milliseconds, and theirs come from a table
// instead of a search, as every request asks.
size_t TimeBinOfMicros(int64_t us);

}  // namespace qxtrace
