// The classification of a prefixed line's body (see LineBody.h).
#include "reading/LineBody.h"

#include "reading/FixedText.h"
#include "reading/Vocabulary.h"

namespace qxtrace {

namespace {

bool ParseInt(std::string_view s, int64_t* v) {
  if (s.empty() || s.size() > 20) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  int64_t x = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    x = x * 10 + (s[i] - '0');
  }
  *v = s[0] == '-' ? -x : x;
  return true;
}

// "^ 5 Rows Affected " and "^ 6 Columns ".
template <size_t N>
bool ParseCaret(std::string_view body, const char (&word)[N], int64_t* n) {
  std::string_view b = TrimBlanks(body);
  if (!StartsWith(b, "^ ") || !EndsWith(b, word)) return false;
  return ParseInt(TrimBlanks(b.substr(2, b.size() - 2 - (N - 1))), n);
}

// "VCHAR Length=5 ID=x *abc*" (an input parameter) or "LONG Length=4" (a
// bound column): a type name, " Length=" and a number.
bool IsTypeLengthLine(std::string_view body, bool* has_id) {
  // A type name has at most 10 characters: look no further for its blank.
  size_t sp = body.substr(0, 11).find(' ');
  if (sp == std::string_view::npos || !StartsWith(body.substr(sp), " Length=") || !IsTypeName(body.substr(0, sp))) {
    return false;
  }
  std::string_view rest = body.substr(sp + 8);
  size_t end = rest.find(' ');
  int64_t n;
  if (!ParseInt(rest.substr(0, end), &n)) return false;
  *has_id = end != std::string_view::npos && StartsWith(rest.substr(end), " ID=");
  return true;
}

bool IsDescribeLine(std::string_view body) {
  return (StartsWith(body, "name=") || StartsWith(body, ",objid=") || StartsWith(body, ",dsntype=") ||
          StartsWith(body, ",len=")) &&
         body.find(",type=") != std::string_view::npos;
}

// "*** ...": the return code, the database's code and the message.
void ParseResult(std::string_view body, BodyFacts& f) {
  std::string_view b = body.substr(4);
  int64_t rc = 0;
  size_t close = b.find(" ***");
  if (StartsWith(b, "DBI_FETCHEND")) rc = 1;
  else if (StartsWith(b, "DBI_FETCHTRUNC")) rc = 2;
  else if (StartsWith(b, "DBI_RESULTEND")) rc = 3;
  else if (StartsWith(b, "ERROR ") && close != std::string_view::npos) ParseInt(b.substr(6, close - 6), &rc);
  f.number = rc;
  f.error = rc != 1 && rc != 2 && rc != 3;
  std::string_view rest = close == std::string_view::npos ? std::string_view() : b.substr(close + 4);
  // The end codes end with a blank; an error without a database code goes
  // on with " : message" at once.
  if (!f.error && StartsWith(rest, " ")) rest.remove_prefix(1);
  if (StartsWith(rest, "(rc ")) {
    size_t e = rest.find(')');
    int64_t db = 0;
    if (e != std::string_view::npos && ParseInt(rest.substr(4, e - 4), &db)) {
      f.db_error = static_cast<int32_t>(db);
      rest = rest.substr(e + 1);
    }
  }
  if (StartsWith(rest, " : ")) {
    f.rest = rest.substr(3);
    f.message = true;
  }
}

}  // namespace

// Each probe below is tried only where the body's first or last character
// allows it to match (a title and a label begin with a capital letter, a
// type name with a capital or "?", a described column with "n" or ","), so that a line is looked at
// by the one or two probes that can be its kind instead of by all of them
// in turn; where several could match, the order is what decides.
void ClassifyOtherBody(std::string_view b, uint8_t tails, BodyFacts& f) {
  if (b.empty() || (tails && b[0] == ' ' && TrimBlanks(b).empty())) {
    f.body = tails ? Body::kTailOnly : Body::kEmpty;
    return;
  }
  const char first = b[0];
  const char last = b.back();
  const bool capital = first >= 'A' && first <= 'Z';
  switch (first) {
    case '*':
      if (StartsWith(b, "*** ")) {
        f.body = Body::kResult;
        ParseResult(b, f);
        return;
      }
      break;
    case '^':
      if (ParseCaret(b, "Rows Affected", &f.number)) {
        f.body = Body::kRowsAffected;
        return;
      }
      if (ParseCaret(b, "Columns", &f.number)) {
        f.body = Body::kColumnCount;
        return;
      }
      break;
    case ' ':
      if (StartsWith(b, " NEW DBPARM=")) {
        f.body = Body::kNewDbParm;
        f.rest = b.substr(12);
        return;
      }
      if (StartsWith(b, " UNIQUE KEY CHECK:")) {
        f.body = Body::kUniqueKeyCheck;
        f.rest = TrimBlanks(b.substr(18));
        return;
      }
      if (StartsWith(b, " SYNTAX=")) {
        f.body = Body::kSyntax;
        return;
      }
      break;
    default:
      break;
  }
  if (last == ':') {
    if (StartsWith(b, "CONNECT TO ")) {
      f.body = Body::kConnect;
      f.rest = f.head = b.substr(11, b.size() - 12);
      return;
    }
    if (Is(b, "DUMMY CONNECTION :") || Is(b, "DUMMY CURSOR CONNECTION :")) {
      f.body = Body::kConnect;
      f.rest = f.head = b.substr(0, b.size() - 2);
      return;
    }
    if (StartsWith(b, "DIALOG CONNECT")) {
      f.body = Body::kConnect;
      f.rest = b.substr(0, b.size() - 1);
      if (StartsWith(b, "DIALOG CONNECT TO ")) f.head = b.substr(18, b.size() - 19);
      return;
    }
  }
  bool has_id = false;
  if ((capital || first == '?') && IsTypeLengthLine(b, &has_id)) {
    f.body = has_id ? Body::kBindValue : Body::kBoundColumn;
    return;
  }
  if (Is(b, "YES, unique key found") || Is(b, "NO, unique key not found")) {
    f.body = Body::kUniqueKeyAnswer;
    return;
  }
  if ((first == 'n' || first == ',') && IsDescribeLine(b)) {
    f.body = Body::kDescribe;
    return;
  }
  if (last == 's' && EndsWith(b, " Bind Columns")) {
    f.body = Body::kBindColumns;
    return;
  }
  if (!capital) return;
  // The connect lines' labels (none is the start of another), told apart
  // by their first letter before they are compared.
  static constexpr std::string_view kLabels[] = {"USERID=", "DATABASE=", "DATA=", "DBPARM=",
                                                 "LOGID=",  "LOCK=",     "SERVER="};
  for (std::string_view label : kLabels) {
    if (label[0] == first && b.substr(0, label.size()) == label) {
      f.body = Body::kConnectLabel;
      f.head = label;
      f.rest = b.substr(label.size());
      return;
    }
  }
  // "TITLE: text"; titles are short, so a long line is not searched to its end.
  size_t colon = b.substr(0, 48).find(": ");
  if (colon != std::string_view::npos && IsTitle(b.substr(0, colon))) {
    f.body = Body::kTitleAndText;
    f.head = b.substr(0, colon);
    f.rest = TrimBlanks(b.substr(colon + 1));
  }
}

bool IsPostCall(Body b) {
  switch (b) {
    case Body::kResult:
    case Body::kRow:
    case Body::kEmpty:
    case Body::kTailOnly:
    case Body::kRowsAffected:
    case Body::kColumnCount:
    case Body::kUniqueKeyAnswer:
    case Body::kSyntax:
    case Body::kDescribe:
    case Body::kBindColumns:
    case Body::kBoundColumn:
      return true;
    default:
      return false;
  }
}

}  // namespace qxtrace
