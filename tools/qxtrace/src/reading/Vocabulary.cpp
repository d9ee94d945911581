// The fixed texts of the log, from the trace module's tables.
#include "reading/Vocabulary.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "interface/CommandTable.h"
#include "interface/TypeNameTable.h"
#include "reading/FixedText.h"

namespace qxtrace {

namespace {

std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; *w; ++w) s.push_back(static_cast<char>(*w));  // the tables are ASCII
  return s;
}

// Whether n bytes at a and b are the same: eight at a time, the last eight
// overlapping, for the short texts of the vocabulary (a library call costs
// more than the compare).
bool SameBytes(const char* a, const char* b, size_t n) {
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  uint64_t x, y;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a + n - 8, 8);
  std::memcpy(&y, b + n - 8, 8);
  return x == y;
}

// A set of short fixed texts, looked up for most lines of a log: open
// addressing in a table four times the size of the set, hashed on the
// length and three characters, which tell the texts of these tables apart
// well enough; a probe compares the length before the bytes. The views
// point into `storage`, so that a lookup makes no copy.
class WordSet {
 public:
  void Insert(std::string_view w) {
    words_.push_back(w);
    if (w.size() > longest_) longest_ = w.size();
  }
  // Builds the table once every word is in.
  void Seal() {
    size_t size = 16;
    while (size < words_.size() * 4) size *= 2;
    slots_.assign(size, std::string_view());
    mask_ = size - 1;
    for (std::string_view w : words_) {
      size_t h = Hash(w) & mask_;
      while (!slots_[h].empty() && slots_[h] != w) h = (h + 1) & mask_;
      slots_[h] = w;
    }
  }
  bool Contains(std::string_view w) const {
    if (w.empty() || w.size() > longest_) return false;
    for (size_t h = Hash(w) & mask_;; h = (h + 1) & mask_) {
      std::string_view s = slots_[h];
      if (s.empty()) return false;
      if (s.size() == w.size() && SameBytes(s.data(), w.data(), w.size())) return true;
    }
  }

 private:
  static size_t Hash(std::string_view w) {
    size_t n = w.size();
    auto at = [&w](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(w[i])); };
    return (n * 0x9E3779B1u) ^ (at(0) * 0x85EBCA77u) ^ (at(n - 1) * 0xC2B2AE3Du) ^ (at(n / 2) * 0x27D4EB2Fu) ^
           ((n * 0x9E3779B1u) >> 7);
  }
  std::vector<std::string_view> words_;
  std::vector<std::string_view> slots_;
  size_t mask_ = 0;
  size_t longest_ = 0;
};

struct Sets {
  std::deque<std::string> storage;
  WordSet dbi, titles, types;
  void Put(WordSet& set, const wchar_t* w) {
    if (!*w) return;
    storage.push_back(Narrow(w));
    set.Insert(storage.back());
  }
  Sets() {
    for (const wchar_t* n : QxCommandTable::DbiNames) Put(dbi, n);
    for (const wchar_t* t : QxCommandTable::FixedTitles) Put(titles, t);
    for (const wchar_t* t : QxCommandTable::DetailTitles) Put(titles, t);
    for (const wchar_t* t : QxTypeNameTable::TypeNames) Put(types, t);
    dbi.Seal();
    titles.Seal();
    types.Seal();
  }
};

const Sets& Vocabulary() {
  static const Sets sets;
  return sets;
}

}  // namespace

bool IsDbiName(std::string_view name) { return Vocabulary().dbi.Contains(name); }
bool IsTitle(std::string_view title) {
  // Titles are upper-case words (and a parenthesised word); a look at the
  // first character spares most statement lines the lookup.
  return !title.empty() && title.size() <= 40 && title[0] >= 'A' && title[0] <= 'Z' &&
         Vocabulary().titles.Contains(title);
}
bool IsTypeName(std::string_view name) {
  return !name.empty() && name.size() <= 10 && Vocabulary().types.Contains(name);
}

bool IsStatementTitle(std::string_view t) {
  return Is(t, "PREPARE") || Is(t, "COMPILE") || Is(t, "PROCEDURE PREPARE") || Is(t, "EXECUTE") ||
         Is(t, "PREPARE WITH BIND VARIABLES");
}

}  // namespace qxtrace
