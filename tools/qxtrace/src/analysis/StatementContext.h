// Which statement a request works on, so that an execute, a fetch or a
// commit can be shown with the statement that it runs, fetches or ends.
// A statement's own request (the one that carries its text) starts it; the
// requests after it on its connection work on it (describe, execute,
// fetches, affected rows, and the commit or rollback that ends it); a
// connection request or a new session works on none.
#pragma once

#include <cstdint>
#include <string>

#include "reading/LogModel.h"

namespace qxtrace {

enum class RequestGroup { kStatement, kFetch, kTransaction, kConnect, kOther };

RequestGroup GroupOf(const RequestRecord& r);

// The statement that `r` runs: its own text, or for an execute without text
// of its own the statement it works on (`context`); "" for the others.
const std::string& QueryOf(const RequestRecord& r, const std::string& context);

// One per connection; takes its requests in log order.
class StatementContext {
 public:
  // The statement that `r` works on ("" for none); valid until the next call.
  const std::string& Next(const RequestRecord& r, bool new_session);
  // The number of the request that carried that statement's text.
  uint64_t Seq() const { return seq_; }

 private:
  std::string text_;
  uint64_t seq_ = 0;
  bool ends_ = false;  // the last request was a commit or a rollback
};

}  // namespace qxtrace
