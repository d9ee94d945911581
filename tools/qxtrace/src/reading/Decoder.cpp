// Encoding guess and decoding of log bytes into UTF-8.
#include "reading/Decoder.h"

#include <cstdint>
#include <cstring>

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

size_t DecodeUtf16(const unsigned char* p, size_t n, char* out) {
  size_t units = n / 2;
  char* w = out;
  size_t i = 0;
  while (i < units) {
    // Sixteen ASCII units at a time, the common case of a log: the test is
    // four words ORed, and the narrowing a plain loop over a fixed-size
    // array, which the compiler turns into one vector pack. The first block
    // with another unit goes on one unit at a time.
    while (i + 16 <= units) {
      uint64_t q[4];
      std::memcpy(q, p + 2 * i, sizeof q);
      if (((q[0] | q[1] | q[2] | q[3]) & 0xFF80FF80FF80FF80ull) != 0) break;
      uint16_t u[16];
      std::memcpy(u, p + 2 * i, sizeof u);
      for (int k = 0; k < 16; ++k) w[k] = static_cast<char>(u[k]);
      w += 16;
      i += 16;
    }
    if (i >= units) break;
    if (i + 4 <= units) {
      uint64_t v;
      std::memcpy(&v, p + 2 * i, 8);
      if ((v & 0xFF80FF80FF80FF80ull) == 0) {
        w[0] = static_cast<char>(v);
        w[1] = static_cast<char>(v >> 16);
        w[2] = static_cast<char>(v >> 32);
        w[3] = static_cast<char>(v >> 48);
        w += 4;
        i += 4;
        continue;
      }
    }
    uint32_t c = p[2 * i] | (uint32_t(p[2 * i + 1]) << 8);
    ++i;
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      uint32_t d = i < units ? (p[2 * i] | (uint32_t(p[2 * i + 1]) << 8)) : 0;
      if (d >= 0xDC00 && d <= 0xDFFF) {
        ++i;
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
      } else {
        *w++ = kInvalidMark;
        continue;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      *w++ = kInvalidMark;
      continue;
    }
    w = PutUtf8(c, w);
  }
  return static_cast<size_t>(w - out);
}

// Copies valid UTF-8 and marks every byte of an invalid sequence.
size_t DecodeUtf8(const unsigned char* p, size_t n, char* out) {
  char* w = out;
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      if ((v & 0x8080808080808080ull) == 0) {
        std::memcpy(w, p + i, 8);
        w += 8;
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
      ++i;
      continue;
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
      *w++ = kInvalidMark;
      ++i;
      continue;
    }
    std::memcpy(w, p + i, len);
    w += len;
    i += len;
  }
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

size_t Decode(Encoding e, const unsigned char* p, size_t n, char* out) {
  return e == Encoding::Utf8 ? DecodeUtf8(p, n, out) : DecodeUtf16(p, n, out);
}

}  // namespace qxtrace
