// Encoding guess and decoding of log bytes into UTF-8, with the marks of the
// text's lines taken on the way.
#include "reading/Decoder.h"

#include <cstdint>
#include <cstring>
#include <utility>

// AVX2 is used where the machine has it, asked once; a build for another
// machine (or by another compiler) has the portable loops only.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QXTRACE_AVX2 1
#include <immintrin.h>
#else
#define QXTRACE_AVX2 0
#endif

namespace qxtrace {

namespace {

char* PutUtf8(uint32_t c, char* w) {
  if (c < 0x800) {
    *w++ = static_cast<char>(0xC0 | (c >> 6));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (c >> 12));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (c >> 18));
    *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return w;
}

// Takes down the characters of the decoded text that the line splitter
// must know of, mostly a block of 16 or 32 bytes at a time by masks (a bit
// per byte).
class Marker {
 public:
  // `units`: the characters the text can have. The room for line ends
  // starts at one for every sixteen of them (a log's lines are longer) and
  // doubles when a text has more: made for the most a text could hold, it
  // would be four times the bytes read, and a line of a gigabyte would ask
  // for gigabytes that it never uses.
  Marker(LineMarks* marks, const char* out, size_t units) : m_(*marks), out_(out) {
    size_t want = units / 16 + 64;
    if (m_.end_room < want) {
      m_.ends.reset(new size_t[want]);
      m_.end_room = want;
    }
    end_ = m_.ends.get();
    limit_ = end_ + m_.end_room;
    m_.odd.clear();
  }
  ~Marker() { m_.end_count = static_cast<size_t>(end_ - m_.ends.get()); }
  Marker(const Marker&) = delete;
  Marker& operator=(const Marker&) = delete;

  // A block at w: `ends` has a bit for each "\n", `odd` for each other
  // control than a tab or a carriage return.
  void Block(const char* w, uint32_t ends, uint32_t odd) {
    if (static_cast<size_t>(limit_ - end_) <= 32) Grow();
    if (odd) {
      InOrder(w, ends | odd, odd);
      return;
    }
    // Most blocks hold no line end or one: the first is written whether or
    // not there is one, and only counted when there is, so that the line
    // lengths of a log, which vary, decide no branch.
    size_t at = static_cast<size_t>(w - out_);
    *end_ = at + LowestBit(uint64_t(ends) | (uint64_t(1) << 32));
    end_ += ends != 0;
    ends &= ends - 1;
    while (ends) {
      *end_++ = at + LowestBit(ends);
      ends &= ends - 1;
    }
  }
  // A written byte below 0x20, one at a time.
  void Control(const char* at) {
    char c = *at;
    if (c == '\n') {
      if (end_ == limit_) Grow();
      *end_++ = static_cast<size_t>(at - out_);
    } else if (c != '\t' && c != '\r') {
      Odd(at);
    }
  }
  // A character that makes its line one to read closely: one mark a line
  // is enough.
  void Odd(const char* at) {
    size_t line = end_ == m_.ends.get() ? 0 : end_[-1] + 1;
    if (m_.odd.empty() || m_.odd.back() < line) m_.odd.push_back(static_cast<size_t>(at - out_));
  }

 private:
  // Twice the room, the ends so far kept.
  void Grow() {
    size_t count = static_cast<size_t>(end_ - m_.ends.get());
    size_t room = 2 * m_.end_room;
    std::unique_ptr<size_t[]> more(new size_t[room]);
    std::memcpy(more.get(), m_.ends.get(), count * sizeof(size_t));
    m_.ends = std::move(more);
    m_.end_room = room;
    end_ = m_.ends.get() + count;
    limit_ = m_.ends.get() + room;
  }
  static unsigned LowestBit(uint64_t v) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctzll(v));
#else
    unsigned k = 0;
    while (!(v >> k & 1)) ++k;
    return k;
#endif
  }
  // The controls of a block with an odd one, in their order, so that each
  // odd one is told which line it is on.
  void InOrder(const char* w, uint32_t all, uint32_t odd) {
    while (all) {
      unsigned k = LowestBit(all);
      if (odd >> k & 1) {
        Odd(w + k);
      } else {
        *end_++ = static_cast<size_t>(w + k - out_);
      }
      all &= all - 1;
    }
  }

  LineMarks& m_;
  const char* out_;
  size_t* end_;
  size_t* limit_;  // the end of the room
};

// The masks of a block of n (up to 32) ASCII bytes at w, for Marker::Block.
void MarkAsciiBlock(const char* w, int n, Marker& mk) {
  uint32_t ends = 0, odd = 0;
  for (int k = 0; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(w[k]);
    ends |= uint32_t(c == '\n') << k;
    odd |= uint32_t(c < 0x20 && c != '\n' && c != '\t' && c != '\r') << k;
  }
  mk.Block(w, ends, odd);
}

// Sixteen ASCII code units at p (32 bytes) written as 16 bytes at w; false,
// with nothing written, when one of them is not ASCII. Byte loops, which
// the compiler turns into vector code of its own.
bool AsciiUtf16Block(const unsigned char* p, char* w, Marker& mk) {
  unsigned char any = 0;
  for (int k = 0; k < 16; ++k) any |= static_cast<unsigned char>((p[2 * k] & 0x80) | p[2 * k + 1]);
  if (any) return false;
  unsigned char low = 0xFF;
  for (int k = 0; k < 16; ++k) {
    w[k] = static_cast<char>(p[2 * k]);
    low = p[2 * k] < low ? p[2 * k] : low;
  }
  if (low < 0x20) MarkAsciiBlock(w, 16, mk);
  return true;
}

// Sixteen ASCII bytes copied from p to w; false, with nothing written, when
// one of them is not ASCII.
bool AsciiUtf8Block(const unsigned char* p, char* w, Marker& mk) {
  unsigned char any = 0, low = 0xFF;
  for (int k = 0; k < 16; ++k) {
    any |= p[k];
    low = p[k] < low ? p[k] : low;
  }
  if (any & 0x80) return false;
  std::memcpy(w, p, 16);
  if (low < 0x20) MarkAsciiBlock(w, 16, mk);
  return true;
}

// One character of UTF-16 from unit i on (two units for a surrogate pair)
// written at w; returns the unit after it. A character beyond ASCII takes
// more bytes than units, so its line is read closely for its length in the
// file.
size_t Utf16Char(const unsigned char* p, size_t i, size_t units, char*& w, Marker& mk) {
  uint32_t c = p[2 * i] | (uint32_t(p[2 * i + 1]) << 8);
  ++i;
  if (c < 0x80) {
    *w = static_cast<char>(c);
    if (c < 0x20) mk.Control(w);
    ++w;
    return i;
  }
  mk.Odd(w);
  if (c >= 0xD800 && c <= 0xDBFF) {
    uint32_t d = i < units ? (p[2 * i] | (uint32_t(p[2 * i + 1]) << 8)) : 0;
    if (d < 0xDC00 || d > 0xDFFF) {
      *w++ = kInvalidMark;
      return i;
    }
    ++i;
    c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
  } else if (c >= 0xDC00 && c <= 0xDFFF) {
    *w++ = kInvalidMark;
    return i;
  }
  w = PutUtf8(c, w);
  return i;
}

size_t DecodeUtf16Portable(const unsigned char* p, size_t n, char* out, LineMarks* marks) {
  size_t units = n / 2;
  Marker mk(marks, out, units);
  char* w = out;
  size_t i = 0;
  while (i + 16 <= units) {
    if (AsciiUtf16Block(p + 2 * i, w, mk)) {
      w += 16;
      i += 16;
      continue;
    }
    // A block with another unit goes one character at a time (a pair may
    // end one unit past it).
    for (size_t stop = i + 16; i < stop;) i = Utf16Char(p, i, units, w, mk);
  }
  while (i < units) i = Utf16Char(p, i, units, w, mk);
  return static_cast<size_t>(w - out);
}

#if QXTRACE_AVX2
// The same, 32 units at a time, on a machine with AVX2: the module's logs
// are UTF-16 of ASCII, and this loop is most of their decoding.
__attribute__((target("avx2"))) size_t DecodeUtf16Avx2(const unsigned char* p, size_t n, char* out,
                                                       LineMarks* marks) {
  size_t units = n / 2;
  Marker mk(marks, out, units);
  char* w = out;
  size_t i = 0;
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
  const __m256i space = _mm256_set1_epi8(0x20);
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), tab = _mm256_set1_epi8('\t');
  while (i + 32 <= units) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * i + 32));
    __m256i beyond = _mm256_and_si256(_mm256_or_si256(a, b), high);
    if (!_mm256_testz_si256(beyond, beyond)) {
      for (size_t stop = i + 32; i < stop;) i = Utf16Char(p, i, units, w, mk);
      continue;
    }
    // The pack narrows within each half of the register: its middle
    // quarters trade places to put the 32 bytes in order.
    __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), bytes);
    uint32_t controls = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(space, bytes)));
    uint32_t ends = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, lf)));
    uint32_t blanks = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, cr), _mm256_cmpeq_epi8(bytes, tab))));
    mk.Block(w, ends, controls & ~(ends | blanks));
    w += 32;
    i += 32;
  }
  while (i < units) i = Utf16Char(p, i, units, w, mk);
  return static_cast<size_t>(w - out);
}
#endif

// One character of UTF-8 from byte i on, copied to w when valid, else each
// byte of a bad sequence marked; returns the byte after it. A valid
// character needs no close look: a UTF-8 line's length in the file is its
// length.
size_t Utf8Char(const unsigned char* p, size_t i, size_t n, char*& w, Marker& mk) {
  unsigned char c = p[i];
  if (c < 0x80) {
    *w = static_cast<char>(c);
    if (c < 0x20) mk.Control(w);
    ++w;
    return i + 1;
  }
  size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  bool ok = len != 0 && i + len <= n;
  for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
  if (ok && len == 3) {
    uint32_t cp = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6);
    ok = cp >= 0x800 && !(cp >= 0xD800 && cp <= 0xDFFF);
  }
  if (ok && len == 4) {
    uint32_t cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12);
    ok = cp >= 0x10000 && cp <= 0x10FFFF;
  }
  if (!ok) {
    *w = kInvalidMark;
    mk.Control(w);
    ++w;
    return i + 1;
  }
  std::memcpy(w, p + i, len);
  w += len;
  return i + len;
}

// Copies valid UTF-8 and marks every byte of an invalid sequence.
size_t DecodeUtf8(const unsigned char* p, size_t n, char* out, LineMarks* marks) {
  Marker mk(marks, out, n);
  char* w = out;
  size_t i = 0;
  while (i + 16 <= n) {
    if (AsciiUtf8Block(p + i, w, mk)) {
      w += 16;
      i += 16;
      continue;
    }
    for (size_t stop = i + 16; i < stop;) i = Utf8Char(p, i, n, w, mk);
  }
  while (i < n) i = Utf8Char(p, i, n, w, mk);
  return static_cast<size_t>(w - out);
}

}  // namespace

EncodingGuess GuessEncoding(const unsigned char* p, size_t n) {
  EncodingGuess g;
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    g.bom_bytes = 2;
    g.name = "UTF-16LE BOM";
    return g;
  }
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    g = {Encoding::Utf8, 3, "UTF-8 BOM"};
    return g;
  }
  // A UTF-16 log of mostly ASCII text has a zero in (nearly) every odd
  // byte; UTF-8 text has none there.
  size_t odd = 0, odd_zero = 0, even_zero = 0;
  for (size_t i = 0; i + 1 < n && i < 65536; i += 2) {
    ++odd;
    if (p[i + 1] == 0) ++odd_zero;
    if (p[i] == 0) ++even_zero;
  }
  if (odd && odd_zero * 2 > odd && odd_zero > even_zero) return g;
  g = {Encoding::Utf8, 0, "UTF-8"};
  return g;
}

size_t CompleteLinesLength(Encoding e, const unsigned char* p, size_t n) {
  if (e == Encoding::Utf8) {
    for (size_t i = n; i > 0; --i) {
      if (p[i - 1] == '\n') return i;
    }
    return 0;
  }
  for (size_t i = n & ~size_t(1); i >= 2; i -= 2) {
    if (p[i - 2] == '\n' && p[i - 1] == 0) return i;
  }
  return 0;
}

size_t DecodedCapacity(Encoding e, size_t n) { return e == Encoding::Utf8 ? n : n / 2 * 3; }

size_t Decode(Encoding e, const unsigned char* p, size_t n, char* out, LineMarks* marks) {
#if QXTRACE_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (e == Encoding::Utf16Le && avx2) return DecodeUtf16Avx2(p, n, out, marks);
#endif
  return DecodePortable(e, p, n, out, marks);
}

size_t DecodePortable(Encoding e, const unsigned char* p, size_t n, char* out, LineMarks* marks) {
  return e == Encoding::Utf8 ? DecodeUtf8(p, n, out, marks) : DecodeUtf16Portable(p, n, out, marks);
}

}  // namespace qxtrace
