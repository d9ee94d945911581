// Delivery of annotated requests on a thread of their own.
#include "analysis/DeferredAnnotations.h"

namespace qxtrace {

namespace {

// How far back in its batch a request looks for its statement: requests of
// a few connections may alternate.
constexpr size_t kStatementLookBack = 4;

}  // namespace

// Each call copies or swaps its arguments into an event of the pipe, and Deliver replays the
// events on the target from the pipe's thread. Requests go out when a batch is full, while the end
// of a file sends what has gathered. Once the pipe has stopped, Go() makes the calls return false
// with the target's failure.
DeferredAnnotations::DeferredAnnotations(AnnotatedVisitor& target)
    : target_(target), pipe_([this](Event& e, const std::vector<Event>& batch) { return Deliver(e, batch); }) {}

DeferredAnnotations::~DeferredAnnotations() = default;

DeferredAnnotations::Event& DeferredAnnotations::Next(Kind kind) {
  Event& e = pipe_.Next();
  e.kind = kind;
  return e;
}

// Looks through the few events before this one for a request with the same statement id and reuses
// its copy; failing that, or with id 0, the event stores its own.
void DeferredAnnotations::ShareStatement(Event& e, const StatementRef& st) {
  e.statement_id = st.id;
  if (st.id != 0) {
    size_t at = 0;
    for (size_t back = 0; back < kStatementLookBack; ++back) {
      const Event* earlier = pipe_.Earlier(back, &at);
      if (!earlier) break;
      if (earlier->kind == Kind::Request && earlier->statement_id == st.id) {
        // The index is passed on, so it names the holder and not the neighbour: if event 3 holds
        // the copy, events 4 and 5 both get 3.
        e.statement_at = earlier->statement_at;
        return;
      }
    }
  }
  e.statement = st;
  e.statement_at = pipe_.Filled() - 1;
}

bool DeferredAnnotations::Deliver(Event& e, const std::vector<Event>& batch) {
  switch (e.kind) {
    case Kind::FileStart: return target_.OnFileStart(e.notice->file);
    case Kind::Connection: return target_.OnConnection(e.notice->connection);
    case Kind::Session: return target_.OnSession(e.notice->session);
    case Kind::Request:
      // The statement is looked up in the batch because this event's own copy may be left from an
      // earlier use of the slot.
      return target_.TakeRequest(e.facts.View(*e.record, batch[e.statement_at].statement), e.record);
    case Kind::FileEnd: return target_.OnFileEnd(e.notice->stats);
  }
  return true;
}

bool DeferredAnnotations::OnFileStart(const std::string& file) {
  NextNotice(Kind::FileStart).file = file;
  return Go();
}
bool DeferredAnnotations::OnConnection(const ConnectionInfo& c) {
  NextNotice(Kind::Connection).connection = c;
  return Go();
}
bool DeferredAnnotations::OnSession(const SessionStart& s) {
  NextNotice(Kind::Session).session = s;
  return Go();
}
bool DeferredAnnotations::OnRequest(const AnnotatedRequest& a) {
  Event& e = Next(Kind::Request);
  MadeOnce(e.record) = a.record;
  e.facts.Assign(a);
  ShareStatement(e, a.statement);
  pipe_.SendIfFull();
  return Go();
}
bool DeferredAnnotations::TakeRequest(const AnnotatedRequest& a, std::unique_ptr<RequestRecord>& record) {
  Event& e = Next(Kind::Request);
  // The slot needs a record before the swap, since the caller gets that one back to reuse.
  MadeOnce(e.record);
  e.record.swap(record);
  e.facts.Assign(a);
  ShareStatement(e, a.statement);
  pipe_.SendIfFull();
  return Go();
}
bool DeferredAnnotations::OnFileEnd(const FileStats& stats) {
  NextNotice(Kind::FileEnd).stats = stats;
  pipe_.Send();
  return Go();
}

}  // namespace qxtrace
