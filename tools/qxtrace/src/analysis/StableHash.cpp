// A stable 64-bit hash.
#include "analysis/StableHash.h"

namespace qxtrace {

uint64_t StableHashBegin(uint64_t seed) { return 1469598103934665603ull ^ (seed * 0x9E3779B97F4A7C15ull); }

uint64_t StableHashAdd(uint64_t h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t StableHashEnd(uint64_t h) {
  // A final mix, so that texts that differ only at their end still differ in
  // every digit of the id.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

uint64_t StableHash(std::string_view s, uint64_t seed) { return StableHashEnd(StableHashAdd(StableHashBegin(seed), s)); }

}  // namespace qxtrace
