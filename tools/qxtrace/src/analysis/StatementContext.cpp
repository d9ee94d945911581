// Which statement a request works on (see StatementContext.h).
#include "analysis/StatementContext.h"

namespace qxtrace {

RequestGroup GroupOf(const RequestRecord& r) {
  const std::string& k = r.kind;
  if (k.compare(0, 5, "FETCH") == 0) return RequestGroup::kFetch;
  if (k == "COMMIT" || k == "ROLLBACK" || k == "BEGIN TRANSACTION") return RequestGroup::kTransaction;
  // Searching anywhere in the kind takes in "DISCONNECT" as well; this comes before the statement
  // test, so such a kind is a connection request even when its statement flag is set.
  if (k.find("CONNECT") != std::string::npos || k == "LOGIN" || k == "SHUTDOWN DATABASE INTERFACE") {
    return RequestGroup::kConnect;
  }
  if (r.statement || k.compare(0, 7, "EXECUTE") == 0 || k == "PREPARE" || k == "DESCRIBE") {
    return RequestGroup::kStatement;
  }
  return RequestGroup::kOther;
}

// Returns a reference into r or context, or to a static empty string, so both arguments must
// outlive its use.
const std::string& QueryOf(const RequestRecord& r, const std::string& context) {
  static const std::string kNone;
  if (!r.text.empty() && r.statement) return r.text;
  if (r.kind.compare(0, 7, "EXECUTE") == 0) return context;
  return kNone;
}

const std::string& StatementContext::Next(const RequestRecord& r, bool new_session) {
  // Clearing waits for the request after the commit, which itself still returns its statement.
  if (ends_) {
    text_.clear();
    seq_ = 0;
    ends_ = false;
  }
  RequestGroup group = GroupOf(r);
  // Tested before new_session, so a statement that opens a session is kept.
  if (r.statement && !r.text.empty()) {
    text_ = r.text;
    seq_ = r.seq;
  } else if (group == RequestGroup::kConnect || new_session) {
    text_.clear();
    seq_ = 0;
  }
  ends_ = group == RequestGroup::kTransaction;
  return text_;
}

}  // namespace qxtrace
