// The output buffer of the per-request writers (requests, the exports): a
// growing byte buffer whose appends are inline. A record is made of a few
// dozen short pieces, and std::string's append is a call into the library
// (with a strlen for every literal) per piece, which cost the writers more
// than their formatting; here a literal is a copy of known length. The
// buffer is kept from record to record, so the steady state allocates
// nothing. Its method names are std::string's, so that the text helpers
// serve both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace qxtrace {

class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  TextBuffer(TextBuffer&& o) noexcept
      : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)), room_(std::exchange(o.room_, 0)) {}
  TextBuffer& operator=(TextBuffer&& o) noexcept {
    data_ = std::move(o.data_);
    size_ = std::exchange(o.size_, 0);
    room_ = std::exchange(o.room_, 0);
    return *this;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return room_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return data_.get(); }
  std::string_view view() const { return {data_.get(), size_}; }
  void clear() { size_ = 0; }
  // Drops what was appended after the first `n` bytes.
  void truncate(size_t n) {
    if (n < size_) size_ = n;
  }

  // Room for `n` more bytes, so that the appends after it do not grow it.
  void reserve_more(size_t n) {
    if (room_ - size_ < n) Grow(n);
  }

  void append(const char* p, size_t n) {
    reserve_more(n);
    if (n) std::memcpy(data_.get() + size_, p, n);
    size_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(const std::string& s) { append(s.data(), s.size()); }
  // A literal: its length is known where it is written.
  template <size_t N>
  void append(const char (&literal)[N]) {
    append(literal, N - 1);
  }
  // Appends a copy of [from, from + n) of what the buffer already holds:
  // a text escaped once and written twice.
  void append_own(size_t from, size_t n) {
    reserve_more(n);
    if (n) std::memcpy(data_.get() + size_, data_.get() + from, n);
    size_ += n;
  }
  void push_back(char c) {
    reserve_more(1);
    data_[size_++] = c;
  }
  template <typename T>
  TextBuffer& operator+=(const T& v) {
    append(v);
    return *this;
  }
  TextBuffer& operator+=(char c) {
    push_back(c);
    return *this;
  }

  // The decimal digits of `v`, made in place. Most numbers of a record
  // (session, return codes, rows) have one or two digits: those are made
  // here, inline; the rest out of line, eight digits at a time.
  void decimal(int64_t v) {
    if (v < 0) {
      push_back('-');
      decimal_unsigned(uint64_t(0) - uint64_t(v));
    } else {
      decimal_unsigned(static_cast<uint64_t>(v));
    }
  }

  void decimal_unsigned(uint64_t v) {
    reserve_more(20);
    char* p = data_.get() + size_;
    if (v < 10) {
      *p = static_cast<char>('0' + v);
      size_ += 1;
    } else if (v < 100) {
      std::memcpy(p, kDigitPairs + 2 * v, 2);
      size_ += 2;
    } else {
      size_ += WriteDecimal(p, v);
    }
  }

  // "00" to "99", for writing two digits at a time.
  static const char kDigitPairs[201];

  // Writes [from, to) of the text to `out` in one call.
  void WriteTo(std::ostream& out, size_t from, size_t to) const {
    if (to > from) out.write(data_.get() + from, static_cast<std::streamsize>(to - from));
  }
  void WriteTo(std::ostream& out) const { WriteTo(out, 0, size_); }

 private:
  // Out of line, so that the appends' common path stays small enough to
  // be inlined.
  void Grow(size_t n);
  // Writes the digits of `v` (at least 100) at `p`; returns how many.
  static size_t WriteDecimal(char* p, uint64_t v);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t room_ = 0;
};

}  // namespace qxtrace
