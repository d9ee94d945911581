// Driver-time statistics in bounded memory.
#include "analysis/TimeStats.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace qxtrace {

namespace {

// Log buckets of 1% width over microseconds: value v (ms) lies in bucket
// floor(log(v*1000+1)/log(1.01)); its representative is the bucket's middle.
int32_t BucketByLog(double us) { return static_cast<int32_t>(std::floor(std::log(us + 1.0) / std::log(1.01))); }

// Most driver times are whole microseconds below a few milliseconds: their
// buckets come from a table instead of a logarithm.
constexpr int kTableMicros = 8192;
// The table is filled once, on the first call, by BucketByLog itself, so a whole microsecond gets
// the same bucket from either path.
const std::vector<int32_t>& BucketTable() {
  static const std::vector<int32_t> table = [] {
    std::vector<int32_t> t(kTableMicros);
    for (int us = 0; us < kTableMicros; ++us) t[us] = BucketByLog(us);
    return t;
  }();
  return table;
}

// The tolerance is there because a time divided by 1000 and multiplied back may miss its whole
// number by a tiny fraction; such a time still uses the table.
int32_t BucketOf(double ms) {
  double us = ms * 1000.0;
  double whole = std::floor(us + 0.5);
  if (whole < kTableMicros && std::fabs(us - whole) < 1e-6) return BucketTable()[static_cast<size_t>(whole)];
  return BucketByLog(us);
}
// The inverse of BucketByLog: bucket b spans 1.01^b - 1 to 1.01^(b+1) - 1 microseconds, and the
// middle is returned in ms.
double BucketValue(int32_t b) {
  double lo = std::pow(1.01, b) - 1.0, hi = std::pow(1.01, b + 1) - 1.0;
  return (lo + hi) / 2.0 / 1000.0;
}

}  // namespace

std::vector<uint64_t> TimeStats::Bins() const {
  static const std::vector<double> decades{0.01, 0.1, 1, 10, 100, 1000, 10000};
  std::vector<uint64_t> out(decades.size() + 1, 0);
  const auto& fine = TimeBinBounds();
  // A fine bin closed by 0.02 ms goes to the 0.1 decade, and one closed by 0.01 stays in the
  // first. The bins closed by 20000 and 50000 and the open last one share the final count.
  for (size_t i = 0; i < bins_.size(); ++i) {
    if (!bins_[i]) continue;
    // The decade that holds the whole bin: the first whose bound is not below the bin's.
    size_t d = i < fine.size() ? size_t(std::lower_bound(decades.begin(), decades.end(), fine[i]) - decades.begin())
                               : decades.size();
    out[d] += bins_[i];
  }
  return out;
}

// A nonzero folded_count_ is what switches Count and Percentile to the buckets, so it must grow
// with them.
void TimeStats::Fold(double ms, uint64_t n) {
  size_t b = static_cast<size_t>(BucketOf(ms));
  if (b >= folded_.size()) folded_.resize(b + 1, 0);
  folded_[b] += n;
  folded_count_ += n;
}

// Only the percentile tables move; count_, total_us_, max_ and bins_ already include these times
// and must not be added again.
void TimeStats::FoldAll() {
  for (size_t us = 0; us < short_.size(); ++us) {
    if (short_[us]) Fold(double(us) / 1000.0, short_[us]);
  }
  for (const auto& [us, n] : long_) Fold(double(us) / 1000.0, n);
  short_ = {};
  long_ = {};
}

void TimeStats::Add(double ms) {
  if (!(ms >= 0)) ms = 0;  // NaN or negative: a log never shows them
  Count(ms, std::llround(ms * 1000.0), TimeBinOf(ms));
}

void TimeStats::AddMicros(int64_t us) {
  if (us < 0) us = 0;
  const double ms = static_cast<double>(us) / 1000.0;
  Count(ms, us, TimeBinOfMicros(us));
}

void TimeStats::Count(double ms, int64_t us, size_t bin) {
  ++count_;
  total_us_ += us;
  if (count_ == 1 || ms > max_) max_ = ms;
  if (folded_count_) {
    Fold(ms, 1);
  } else {
    if (us < kShortMicros) {
      if (static_cast<size_t>(us) >= short_.size()) short_.resize(static_cast<size_t>(us) + 1, 0);
      // A full map still counts times it already holds; only a new distinct value triggers the
      // fold.
      ++short_[static_cast<size_t>(us)];
    } else if (long_.size() < kMaxDistinct || long_.count(us)) {
      ++long_[us];
    } else {
      // The time at hand is in neither table yet, so it is folded separately after them.
      FoldAll();
      Fold(ms, 1);
    }
  }
  ++bins_[bin];
}

double TimeStats::Percentile(double p) const {
  if (count_ == 0) return 0.0;
  // With 10 times, p50 gives rank 5 and p95 gives ceil(9.5) = 10. The clamp keeps the rank within
  // 1 and count_.
  uint64_t rank = static_cast<uint64_t>(std::ceil(p / 100.0 * double(count_)));
  rank = std::clamp<uint64_t>(rank, 1, count_);
  uint64_t seen = 0;
  if (folded_count_ == 0) {
    // Every time in short_ is below every one in long_, so walking short_ first keeps ascending
    // order.
    for (size_t us = 0; us < short_.size(); ++us) {
      seen += short_[us];
      if (seen >= rank) return double(us) / 1000.0;
    }
    // The map has no order, so its entries are copied and sorted on each call that gets this far.
    std::vector<std::pair<int64_t, uint64_t>> longer(long_.begin(), long_.end());
    std::sort(longer.begin(), longer.end());
    for (const auto& [us, n] : longer) {
      seen += n;
      if (seen >= rank) return double(us) / 1000.0;
    }
    return max_;
  }
  for (size_t k = 0; k < folded_.size(); ++k) {
    seen += folded_[k];
    // The middle of the top bucket can lie above the largest time seen, hence the cap at max_.
    if (seen >= rank) return std::min(BucketValue(static_cast<int32_t>(k)), max_);
  }
  return max_;
}

nlohmann::json TimeStats::ToJson() const {
  nlohmann::json j{{"count", count_},          {"total_ms", Total()},
                        {"mean_ms", Mean()},        {"p50_ms", Percentile(50)},
                        {"p95_ms", Percentile(95)}, {"p99_ms", Percentile(99)},
                        {"max_ms", Max()},          {"histogram", Bins()}};
  if (!Exact()) j["percentiles_exact"] = false;
  return j;
}

}  // namespace qxtrace
