// The fixed texts of the log, from the trace module's tables.
#include "reading/Vocabulary.h"

#include <cstdint>
#include <cstring>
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
// well enough; a probe compares the length before the bytes. The texts lie
// one after the other in one string and a slot is eight bytes, so that the
// whole set takes a few kilobytes of cache beside the reader's other work.
class WordSet {
 public:
  void Insert(std::string_view w) {
    words_.emplace_back(w);
    if (w.size() > longest_) longest_ = w.size();
  }
  // Builds the table once every word is in.
  void Seal() {
    size_t size = 16;
    while (size < words_.size() * 4) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (const std::string& w : words_) {
      if (Contains(w)) continue;
      size_t h = Hash(w) & mask_;
      while (slots_[h].size != 0) h = (h + 1) & mask_;
      slots_[h] = Slot{static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(w.size())};
      pool_ += w;
    }
    words_.clear();
  }
  bool Contains(std::string_view w) const {
    if (w.empty() || w.size() > longest_) return false;
    for (size_t h = Hash(w) & mask_;; h = (h + 1) & mask_) {
      Slot s = slots_[h];
      if (s.size == 0) return false;
      if (s.size == w.size() && SameBytes(pool_.data() + s.at, w.data(), w.size())) return true;
    }
  }

 private:
  struct Slot {
    uint32_t at = 0;    // where the text begins in pool_
    uint32_t size = 0;  // 0: an empty slot
  };
  static size_t Hash(std::string_view w) {
    size_t n = w.size();
    auto at = [&w](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(w[i])); };
    return (n * 0x9E3779B1u) ^ (at(0) * 0x85EBCA77u) ^ (at(n - 1) * 0xC2B2AE3Du) ^ (at(n / 2) * 0x27D4EB2Fu) ^
           ((n * 0x9E3779B1u) >> 7);
  }
  std::vector<std::string> words_;  // until sealed
  std::string pool_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t longest_ = 0;
};

struct Sets {
  WordSet dbi, titles, types;
  void Put(WordSet& set, const wchar_t* w) {
    if (*w) set.Insert(Narrow(w));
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
