// Driver-time statistics of a group of requests: count, total, mean, max and
// percentiles in bounded memory. A log shows times in whole microseconds, so
// a group keeps a count per distinct time and its percentiles are exact:
// times under 4 ms in a table (at most 32 KB), longer ones one entry per
// distinct value. A group that meets more than kMaxDistinct distinct times
// of 4 ms or more (about 1 MB) folds into a logarithmic histogram of 1%
// width instead: its percentiles are then within 1% of the truth, and
// Exact() says so.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "analysis/TimeBins.h"

namespace qxtrace {

class TimeStats {
 public:
  static constexpr size_t kMaxDistinct = 16384;
  static constexpr int64_t kShortMicros = 4096;  // times under this many µs are counted in a table

  void Add(double ms);
  // The same for a time in whole microseconds (Add(us / 1000.0)), without
  // rounding it back.
  void AddMicros(int64_t us);

  uint64_t Count() const { return count_; }
  // Summed in whole microseconds, as the log writes them: a sum of
  // millions of times in milliseconds would gather rounding errors.
  int64_t TotalMicros() const { return total_us_; }
  double Total() const { return static_cast<double>(total_us_) / 1000.0; }
  double Max() const { return count_ ? max_ : 0.0; }
  double Mean() const { return count_ ? Total() / double(count_) : 0.0; }
  // The p-th percentile (0 < p <= 100), nearest-rank; 0 for an empty group.
  double Percentile(double p) const;
  // Whether Percentile is exact (else within 1%).
  bool Exact() const { return folded_count_ == 0; }

  // Counts in decades of driver time, for the summary's histogram: upper
  // bounds in ms of 0.01, 0.1, 1, 10, 100, 1000, 10000 and the rest (unions
  // of the bins of TimeBins.h).
  std::vector<uint64_t> Bins() const;

  // {"count","total_ms","mean_ms","p50_ms","p95_ms","p99_ms","max_ms","histogram"}, and
  // "percentiles_exact": false when they are within 1% only
  nlohmann::json ToJson() const;

 private:
  void Count(double ms, int64_t us, size_t bin);  // us: ms rounded to whole µs; bin: TimeBinOf(ms)
  void Fold(double ms, uint64_t n);
  void FoldAll();
  uint64_t count_ = 0;
  int64_t total_us_ = 0;
  double max_ = 0.0;
  std::vector<uint64_t> short_;                  // counts by microsecond, under 4 ms
  std::unordered_map<int64_t, uint64_t> long_;   // counts by microsecond, 4 ms and more
  std::vector<uint64_t> folded_;  // counts by log bucket, once long_ would pass kMaxDistinct
  uint64_t folded_count_ = 0;
  std::vector<uint64_t> bins_ = std::vector<uint64_t>(TimeBinBounds().size() + 1, 0);  // by TimeBinOf
};

}  // namespace qxtrace
