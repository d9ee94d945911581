// Tests of eight bytes at once, for the writers' scans of texts (is there
// anything to quote or escape?): the classic word tests, in portable code.
#pragma once

#include <cstdint>
#include <cstring>

namespace qxtrace {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The eight bytes at `p` as one word (in the machine's order: the tests
// below ask only whether any byte matches).
inline uint64_t WordAt(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Nonzero when a byte of `w` is below `bound` (at most 0x80), among its
// bytes below 0x80. A borrow can only mark a byte above one that is truly
// below, so the answer is exact for "any".
inline uint64_t AnyByteBelow(uint64_t w, uint8_t bound) { return (w - kEveryByte * bound) & ~w & kHighBits; }

// Nonzero when a byte of `w` is `b` (below 0x80).
inline uint64_t AnyByteIs(uint64_t w, uint8_t b) { return AnyByteBelow(w ^ (kEveryByte * b), 1); }

}  // namespace qxtrace
