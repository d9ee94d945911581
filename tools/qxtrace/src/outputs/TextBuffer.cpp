// The writers' output buffer: its growth, the rare path.
#include "outputs/TextBuffer.h"

namespace qxtrace {

void TextBuffer::Grow(size_t n) {
  size_t room = room_ ? room_ : 256;
  while (room - size_ < n) room *= 2;
  std::unique_ptr<char[]> next(new char[room]);
  if (size_) std::memcpy(next.get(), data_.get(), size_);
  data_ = std::move(next);
  room_ = room;
}

const char TextBuffer::kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

namespace {

// Exactly four digits of `v` (below 10,000) at `p`.
inline void WriteFour(char* p, uint32_t v) {
  std::memcpy(p, TextBuffer::kDigitPairs + 2 * (v / 100), 2);
  std::memcpy(p + 2, TextBuffer::kDigitPairs + 2 * (v % 100), 2);
}

// Exactly eight digits of `v` (below 100,000,000) at `p`: the two halves
// are made independently, so their divisions overlap.
inline void WriteEight(char* p, uint32_t v) {
  WriteFour(p, v / 10000);
  WriteFour(p + 4, v % 10000);
}

// The digits of `v` (below 100,000,000) at `p`, without leading zeros:
// counted first, then written where they go, two at a time from the end
// (a block made aside and copied would be read back before its stores
// have landed).
inline size_t WriteUpToEight(char* p, uint32_t v) {
  const size_t n = v >= 10000000 ? 8 : v >= 1000000 ? 7 : v >= 100000 ? 6 : v >= 10000 ? 5
                 : v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1;
  char* end = p + n;
  while (v >= 100) {
    end -= 2;
    std::memcpy(end, TextBuffer::kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) std::memcpy(end - 2, TextBuffer::kDigitPairs + 2 * v, 2);
  else end[-1] = static_cast<char>('0' + v);
  return n;
}

}  // namespace

size_t TextBuffer::WriteDecimal(char* p, uint64_t v) {
  // Nanoseconds since 1970 have 19 digits: three blocks, each made on its
  // own rather than two digits after two in one long chain of divisions.
  constexpr uint64_t kEight = 100000000;
  if (v < kEight) return WriteUpToEight(p, static_cast<uint32_t>(v));
  const uint32_t low = static_cast<uint32_t>(v % kEight);
  const uint64_t high = v / kEight;
  size_t n;
  if (high < kEight) {
    n = WriteUpToEight(p, static_cast<uint32_t>(high));
  } else {
    n = WriteUpToEight(p, static_cast<uint32_t>(high / kEight));
    WriteEight(p + n, static_cast<uint32_t>(high % kEight));
    n += 8;
  }
  WriteEight(p + n, low);
  return n + 8;
}

}  // namespace qxtrace
