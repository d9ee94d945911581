// The bins of driver time.
#include "analysis/TimeBins.h"

#include <algorithm>

namespace qxtrace {

const std::vector<double>& TimeBinBounds() {
  static const std::vector<double> bounds = [] {
    std::vector<double> b;
    // Decades made by multiplying by ten are exactly 0.01, 0.1, 1, ...: the
    // summary's decade histogram relies on meeting them as bounds here.
    for (double decade = 0.001; decade < 100000.0; decade *= 10) {
      for (double step : {1.0, 2.0, 5.0}) b.push_back(decade * step);
    }
    return b;
  }();
  return bounds;
}

size_t TimeBinOf(double ms) {
  const auto& b = TimeBinBounds();
  return size_t(std::lower_bound(b.begin(), b.end(), ms) - b.begin());
}

size_t TimeBinOfMicros(int64_t us) {
  constexpr int64_t kTableMicros = 8192;
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(kTableMicros);
    for (int64_t v = 0; v < kTableMicros; ++v) t[static_cast<size_t>(v)] = static_cast<uint8_t>(TimeBinOf(v / 1000.0));
    return t;
  }();
  if (us >= 0 && us < kTableMicros) return table[static_cast<size_t>(us)];
  return TimeBinOf(static_cast<double>(us) / 1000.0);
}

}  // namespace qxtrace
