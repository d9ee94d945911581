// Encoding guess and decoding of log bytes into UTF-8, with the marks of the
// text's lines taken on the way.
#include "reading/Decoder.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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
// must know of. Most lines have none but their "\r\n", so this is called
// about twice a line.
class Marker {
 public:
  Marker(LineMarks* marks, const char* out) : m_(*marks), out_(out) { m_.Clear(); }
  // A written byte below 0x20.
  void Control(const char* at) {
    char c = *at;
    if (c == '\n') {
      m_.ends.push_back(static_cast<size_t>(at - out_));
    } else if (c != '\t' && c != '\r') {
      Odd(at);
    }
  }
  // A character that makes its line one to read closely: one mark a line
  // is enough.
  void Odd(const char* at) {
    size_t line = m_.ends.empty() ? 0 : m_.ends.back() + 1;
    if (m_.odd.empty() || m_.odd.back() < line) m_.odd.push_back(static_cast<size_t>(at - out_));
  }
  // The controls among the 16 bytes at w, one bit each in `bits`.
  void Controls(const char* w, unsigned bits) {
    while (bits) {
#if defined(__GNUC__)
      Control(w + __builtin_ctz(bits));
#else
      unsigned k = 0;
      while (!(bits >> k & 1)) ++k;
      Control(w + k);
#endif
      bits &= bits - 1;
    }
  }

 private:
  LineMarks& m_;
  const char* out_;
};

// Sixteen ASCII code units at p (32 bytes) written as 16 bytes at w; false,
// with nothing written, when one of them is not ASCII. Most of a log is
// such blocks: the whole test is a few vector instructions, or, without
// them, byte loops that the compiler turns into vector code of its own.
template <bool kVector>
bool AsciiUtf16Block(const unsigned char* p, char* w, Marker& mk) {
#if defined(__SSE2__)
  if (kVector) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
    __m128i bytes = _mm_packus_epi16(a, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
    mk.Controls(w, static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)))));
    return true;
  }
#endif
  unsigned char any = 0;
  for (int k = 0; k < 16; ++k) any |= static_cast<unsigned char>((p[2 * k] & 0x80) | p[2 * k + 1]);
  if (any) return false;
  unsigned char low = 0xFF;
  for (int k = 0; k < 16; ++k) {
    w[k] = static_cast<char>(p[2 * k]);
    low = p[2 * k] < low ? p[2 * k] : low;
  }
  if (low < 0x20) {
    for (int k = 0; k < 16; ++k) {
      if (static_cast<unsigned char>(w[k]) < 0x20) mk.Control(w + k);
    }
  }
  return true;
}

// Sixteen ASCII bytes copied from p to w; false, with nothing written, when
// one of them is not ASCII.
template <bool kVector>
bool AsciiUtf8Block(const unsigned char* p, char* w, Marker& mk) {
#if defined(__SSE2__)
  if (kVector) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(v) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
    mk.Controls(w, static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)))));
    return true;
  }
#endif
  unsigned char any = 0, low = 0xFF;
  for (int k = 0; k < 16; ++k) {
    any |= p[k];
    low = p[k] < low ? p[k] : low;
  }
  if (any & 0x80) return false;
  std::memcpy(w, p, 16);
  if (low < 0x20) {
    for (int k = 0; k < 16; ++k) {
      if (p[k] < 0x20) mk.Control(w + k);
    }
  }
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

template <bool kVector>
size_t DecodeUtf16(const unsigned char* p, size_t n, char* out, LineMarks* marks) {
  Marker mk(marks, out);
  size_t units = n / 2;
  char* w = out;
  size_t i = 0;
  while (i + 16 <= units) {
    if (AsciiUtf16Block<kVector>(p + 2 * i, w, mk)) {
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
template <bool kVector>
size_t DecodeUtf8(const unsigned char* p, size_t n, char* out, LineMarks* marks) {
  Marker mk(marks, out);
  char* w = out;
  size_t i = 0;
  while (i + 16 <= n) {
    if (AsciiUtf8Block<kVector>(p + i, w, mk)) {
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
#if defined(__SSE2__)
  return e == Encoding::Utf8 ? DecodeUtf8<true>(p, n, out, marks) : DecodeUtf16<true>(p, n, out, marks);
#else
  return DecodePortable(e, p, n, out, marks);
#endif
}

size_t DecodePortable(Encoding e, const unsigned char* p, size_t n, char* out, LineMarks* marks) {
  return e == Encoding::Utf8 ? DecodeUtf8<false>(p, n, out, marks) : DecodeUtf16<false>(p, n, out, marks);
}

}  // namespace qxtrace
