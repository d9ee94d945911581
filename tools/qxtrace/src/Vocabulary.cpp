// The fixed texts of the log, from the trace module's tables.
#include "Vocabulary.h"

#include <string>
#include <unordered_set>

#include "qxtra/format/CommandTable.h"
#include "qxtra/format/TypeNameTable.h"

namespace qxtrace {

namespace {

// Answers whether a text is one of the trace module's DBI names, titles or type names. The first
// such question makes Vocabulary() build three hash sets from the wide-character tables, narrowed
// to char; later questions only look them up. Matches are exact, case included.
std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; *w; ++w) s.push_back(static_cast<char>(*w));  // the tables are ASCII
  return s;
}

struct Sets {
  std::unordered_set<std::string> dbi, titles, types;
  Sets() {
    for (const wchar_t* n : QxCommandTable::DbiNames) {
      // Empty table entries are skipped, or IsDbiName would accept an empty string.
      if (*n) dbi.insert(Narrow(n));
    }
    for (const wchar_t* t : QxCommandTable::FixedTitles) {
      if (*t) titles.insert(Narrow(t));
    }
    // Detail titles join the fixed ones in one set, so IsTitle accepts either sort.
    for (const wchar_t* t : QxCommandTable::DetailTitles) titles.insert(Narrow(t));
    for (const wchar_t* t : QxTypeNameTable::TypeNames) types.insert(Narrow(t));
  }
};

const Sets& Vocabulary() {
  static const Sets sets;
  return sets;
}

}  // namespace

bool IsDbiName(std::string_view name) { return Vocabulary().dbi.count(std::string(name)) != 0; }
bool IsTitle(std::string_view title) { return Vocabulary().titles.count(std::string(title)) != 0; }
bool IsTypeName(std::string_view name) { return Vocabulary().types.count(std::string(name)) != 0; }

bool IsStatementTitle(std::string_view t) {
  return t == "PREPARE" || t == "COMPILE" || t == "PROCEDURE PREPARE" || t == "EXECUTE" ||
         t == "PREPARE WITH BIND VARIABLES";
}

}  // namespace qxtrace
