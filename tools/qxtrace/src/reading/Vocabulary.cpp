// The fixed texts of the log, from the trace module's tables.
#include "reading/Vocabulary.h"

#include <deque>
#include <string>
#include <unordered_set>

#include "interface/CommandTable.h"
#include "interface/TypeNameTable.h"

namespace qxtrace {

namespace {

std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; *w; ++w) s.push_back(static_cast<char>(*w));  // the tables are ASCII
  return s;
}

// The sets hold views of texts that `storage` keeps, so that a lookup
// makes no copy of the text it looks up.
struct Sets {
  std::deque<std::string> storage;
  std::unordered_set<std::string_view> dbi, titles, types;
  void Put(std::unordered_set<std::string_view>& set, const wchar_t* w) {
    if (!*w) return;
    storage.push_back(Narrow(w));
    set.insert(storage.back());
  }
  Sets() {
    for (const wchar_t* n : QxCommandTable::DbiNames) Put(dbi, n);
    for (const wchar_t* t : QxCommandTable::FixedTitles) Put(titles, t);
    for (const wchar_t* t : QxCommandTable::DetailTitles) Put(titles, t);
    for (const wchar_t* t : QxTypeNameTable::TypeNames) Put(types, t);
  }
};

const Sets& Vocabulary() {
  static const Sets sets;
  return sets;
}

}  // namespace

bool IsDbiName(std::string_view name) { return Vocabulary().dbi.count(name) != 0; }
bool IsTitle(std::string_view title) {
  // Titles are upper-case words (and a parenthesised word); a look at the
  // first character spares most statement lines the lookup.
  return !title.empty() && title.size() <= 40 && title[0] >= 'A' && title[0] <= 'Z' &&
         Vocabulary().titles.count(title) != 0;
}
bool IsTypeName(std::string_view name) {
  return !name.empty() && name.size() <= 10 && Vocabulary().types.count(name) != 0;
}

bool IsStatementTitle(std::string_view t) {
  return t == "PREPARE" || t == "COMPILE" || t == "PROCEDURE PREPARE" || t == "EXECUTE" ||
         t == "PREPARE WITH BIND VARIABLES";
}

}  // namespace qxtrace
