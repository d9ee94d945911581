// The classification of requests by their title.
#include "reading/RequestKinds.h"

#include "reading/FixedText.h"

namespace qxtrace {

// Turns a request's title into a kind, and a kind into its group, its tie to a statement and its
// lower-case name. Everything hangs on ClassifyTitle; the other functions are switches over its
// result, and none of them keeps state. A request that carries text is a statement whatever its
// title, so an EXECUTE with text is kStatement and only a bare one is kExecute. An unknown or
// empty title becomes kOther rather than an error.
RequestKind ClassifyTitle(std::string_view t, bool carries_text) {
  if (carries_text) return RequestKind::kStatement;
  if (t.empty()) return RequestKind::kOther;
  // Reading t[0] is valid only because the empty title has returned above.
  switch (t[0]) {
    case 'B':
      if (t == "BEGIN TRANSACTION") return RequestKind::kBegin;
      if (t == "BIND VALUES" || StartsWith(t, "BIND SELECT OUTPUT BUFFER")) return RequestKind::kBind;
      break;
    case 'C':
      if (t == "COMMIT") return RequestKind::kCommit;
      if (t == "CONNECT") return RequestKind::kConnect;
      break;
    case 'D':
      if (t == "DESCRIBE" || t == "DESCRIBE SELECT") return RequestKind::kDescribe;
      if (t == "DISCONNECT") return RequestKind::kDisconnect;
      break;
    case 'E':
      if (t == "EXECUTE") return RequestKind::kExecute;
      break;
    case 'F':
      // The blank belongs to the prefix: "FETCH NEXT" matches, a bare "FETCH" ends as kOther.
      if (StartsWith(t, "FETCH ")) return RequestKind::kFetch;
      break;
    case 'G':
      if (t == "GET AFFECTED ROWS") return RequestKind::kAffectedRows;
      if (t == "GET NUMBER OF COLUMNS SELECTED") return RequestKind::kColumnCount;
      break;
    case 'L':
      if (t == "LOGIN") return RequestKind::kConnect;
      break;
    case 'N':
      if (t == "NEXT RESULT SET") return RequestKind::kNextResultSet;
      break;
    case 'R':
      if (t == "ROLLBACK") return RequestKind::kRollback;
      break;
    case 'S':
      if (t == "SHUTDOWN DATABASE INTERFACE") return RequestKind::kDisconnect;
      break;
    default:
      break;
  }
  return RequestKind::kOther;
}

// Binds, column counts, affected rows and next result sets have no case of their own and fall to
// kOther, although WorksOnStatement ties them to a statement.
RequestGroup GroupOf(RequestKind k) {
  switch (k) {
    case RequestKind::kStatement:
    case RequestKind::kExecute:
    case RequestKind::kDescribe:
      return RequestGroup::kStatement;
    case RequestKind::kFetch:
      return RequestGroup::kFetch;
    case RequestKind::kCommit:
    case RequestKind::kRollback:
    case RequestKind::kBegin:
      return RequestGroup::kTransaction;
    case RequestKind::kConnect:
    case RequestKind::kDisconnect:
      return RequestGroup::kConnect;
    default:
      return RequestGroup::kOther;
  }
}

// False for kStatement, which brings its own text, and for kBegin, although GroupOf puts kBegin
// together with the commit and rollback listed here.
bool WorksOnStatement(RequestKind k) {
  switch (k) {
    case RequestKind::kExecute:
    case RequestKind::kDescribe:
    case RequestKind::kBind:
    case RequestKind::kColumnCount:
    case RequestKind::kAffectedRows:
    case RequestKind::kFetch:
    case RequestKind::kNextResultSet:
    case RequestKind::kCommit:
    case RequestKind::kRollback:
      return true;
    default:
      return false;
  }
}

// Without a default case, a compiler that warns about unhandled enum values points out a kind
// added without a name.
const char* KindName(RequestKind k) {
  switch (k) {
    case RequestKind::kConnect: return "connect";
    case RequestKind::kDisconnect: return "disconnect";
    case RequestKind::kStatement: return "statement";
    case RequestKind::kExecute: return "execute";
    case RequestKind::kDescribe: return "describe";
    case RequestKind::kBind: return "bind";
    case RequestKind::kColumnCount: return "column_count";
    case RequestKind::kAffectedRows: return "affected_rows";
    case RequestKind::kFetch: return "fetch";
    case RequestKind::kNextResultSet: return "next_result_set";
    case RequestKind::kCommit: return "commit";
    case RequestKind::kRollback: return "rollback";
    case RequestKind::kBegin: return "begin";
    case RequestKind::kOther: break;
  }
  return "other";
}

}  // namespace qxtrace
