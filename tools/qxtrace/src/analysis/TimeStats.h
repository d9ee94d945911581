// Driver-time statistics of a group of requests: count, total, mean, max and
// percentiles in bounded memory. The first values are kept exactly; past
// that they fold into a logarithmic histogram of 1% resolution, so a group
// of any size costs at most a few tens of kilobytes.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qxtrace {

class TimeStats {
 public:
  static constexpr size_t kExactLimit = 8192;

  void Add(double ms);

  uint64_t Count() const { return count_; }
  double Total() const { return total_; }
  double Max() const { return count_ ? max_ : 0.0; }
  double Mean() const { return count_ ? total_ / double(count_) : 0.0; }
  // The p-th percentile (0 < p <= 100), nearest-rank; 0 for an empty group.
  double Percentile(double p) const;

  // Counts in fixed bins on driver time, for histograms: upper bounds in ms
  // of 0.01, 0.1, 1, 10, 100, 1000, 10000 and the rest.
  static const std::vector<double>& BinBounds();
  std::vector<uint64_t> Bins() const { return bins_; }

  // {"count","total_ms","mean_ms","p50_ms","p95_ms","p99_ms","max_ms","histogram"}
  nlohmann::json ToJson() const;

 private:
  void Fold(double ms, uint64_t n);
  uint64_t count_ = 0;
  double total_ = 0.0;
  double max_ = 0.0;
  std::vector<double> exact_;          // until kExactLimit values
  std::vector<uint64_t> folded_;  // counts by log bucket, after that
  uint64_t folded_count_ = 0;
  std::vector<uint64_t> bins_ = std::vector<uint64_t>(8, 0);
};

}  // namespace qxtrace
