// Hands annotated requests to their consumer on a thread of its own, in
// order, in batches: with -j the annotation and the consumer's aggregating
// or writing then run beside each other instead of on one thread. Records
// are taken whole (by their pointers: nothing is copied); a statement is copied once for
// the run of requests of a batch that work on it (a fetch loop's thousand
// fetches share one copy of its text). When the target stops, the calls
// return false (with the target's failure) from then on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/Annotation.h"
#include "reading/BatchPipe.h"
#include "reading/DeferredVisitor.h"

namespace qxtrace {

class DeferredAnnotations : public AnnotatedVisitor {
 public:
  explicit DeferredAnnotations(AnnotatedVisitor& target);
  ~DeferredAnnotations() override;  // delivers what is left and joins the thread
  bool OnFileStart(const std::string& file) override;
  bool OnConnection(const ConnectionInfo& c) override;
  bool OnSession(const SessionStart& s) override;
  bool OnRequest(const AnnotatedRequest& a) override;
  bool TakeRequest(const AnnotatedRequest& a, std::unique_ptr<RequestRecord>& record) override;
  bool OnFileEnd(const FileStats& stats) override;
  // Waits until everything handed on so far has been delivered.
  void Flush() { pipe_.Flush(); }

 private:
  enum class Kind : uint8_t { FileStart, Connection, Session, Request, FileEnd };
  struct Event {
    Kind kind = Kind::Request;
    std::unique_ptr<RequestRecord> record;  // of requests; made on the slot's first use
    AnnotationFacts facts;
    StatementRef statement;   // only where statement_at is its own index
    size_t statement_at = 0;  // the event of the batch that holds the request's statement
    uint64_t statement_id = 0;
    std::unique_ptr<ReadNotice> notice;  // of the other kinds
  };

  Event& Next(Kind kind);
  ReadNotice& NextNotice(Kind kind) { return MadeOnce(Next(kind).notice); }
  void ShareStatement(Event& e, const StatementRef& st);
  bool Go() { return !pipe_.Stopped() || Fail(target_.Failure()); }
  bool Deliver(Event& e, const std::vector<Event>& batch);

  AnnotatedVisitor& target_;
  BatchPipe<Event> pipe_;  // last: its thread is joined before the rest goes
};

}  // namespace qxtrace
