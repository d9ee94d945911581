// What the body of a prefixed line is, by its look alone: a result line, a
// title, a connect line, a fetched row, a described column, ... The line
// parser classifies every body this way on the parallel stage, so that the
// request assembler only walks what it found and decides by its own state
// which request a line belongs to.
#pragma once

#include <cstdint>
#include <string_view>

#include "reading/Vocabulary.h"

namespace qxtrace {

enum class Body : uint8_t {
  kText,            // none of the below: a statement, a value, a message, a debug text
  kEmpty,           // nothing, and no tail
  kTailOnly,        // only a DBI name and/or a timing: a fresh line of the request's tail
  kResult,          // "*** DBI_FETCHEND *** ", "*** ERROR rc ***(rc n) : message"
  kTitle,           // "COMMIT:" (head: the title)
  kTitleAndText,    // "TABLE LIST: TABLE=EMP" (head: the title, rest: the text after it)
  kConnect,         // "CONNECT TO TRACE ODBC:", "DUMMY CONNECTION :", "DIALOG CONNECT TO X:"
                    // (rest: the request's text, head: its DBMS)
  kNewDbParm,       // " NEW DBPARM=..." (rest: the DBParm)
  kUniqueKeyCheck,  // " UNIQUE KEY CHECK: ..." (rest: its arguments)
  kConnectLabel,    // "USERID=ann" and the other connect lines (head: the label, rest: the value)
  kBindValue,       // "VCHAR Length=5 ID=x *abc*": an input parameter
  kBoundColumn,     // "LONG Length=4": a bound output column
  kRow,             // a fetched row: a tab, then the values
  kRowsAffected,    // "^ 5 Rows Affected " (number)
  kColumnCount,     // "^ 6 Columns " (number)
  kUniqueKeyAnswer, // "YES, unique key found", "NO, unique key not found"
  kSyntax,          // " SYNTAX=..."
  kDescribe,        // "name=ID,...,type=LONG,..."
  kBindColumns,     // "... Bind Columns"
};

struct BodyFacts {
  std::string_view head;
  std::string_view rest;
  int64_t number = 0;      // rows, columns, or a result's return code
  int32_t db_error = 0;    // a result's "(rc n)"
  Body body = Body::kText;
  bool error = false;      // a result "*** ERROR n ***" (not an end code)
  bool message = false;    // a result with " : message" (in rest)
};

// The bodies that ClassifyBody does not tell itself (its only caller).
void ClassifyOtherBody(std::string_view text, uint8_t tails, BodyFacts& facts);

// The bodies of most lines, a fetched row or a title line ("COMMIT:"), are
// told here, inlined into the line parser; ClassifyOtherBody tells the rest.
// `text`: the body without its tails; `tails`: how many it had. The facts
// are written in place (into the line's token, where they come in blank):
// a struct returned and then copied is read back before its stores have
// landed, and only what differs from blank is written.
inline void ClassifyBody(std::string_view text, uint8_t tails, BodyFacts& facts) {
  if (!text.empty() && text[0] == '\t') {
    facts.body = Body::kRow;
    return;
  }
  // A capital letter first: no result, caret or blank-led line can take a
  // title line's place.
  if (text.size() >= 2 && text.back() == ':' && text[0] >= 'A' && text[0] <= 'Z' &&
      IsTitle(text.substr(0, text.size() - 1))) {
    facts.body = Body::kTitle;
    facts.head = text.substr(0, text.size() - 1);
    return;
  }
  ClassifyOtherBody(text, tails, facts);
}

// A line that only the text after a driver call holds.
bool IsPostCall(Body b);

// The first line of a request that has a writer of its own.
inline bool StartsRequest(Body b) {
  return b == Body::kConnect || b == Body::kUniqueKeyCheck || b == Body::kTitleAndText;
}

}  // namespace qxtrace
