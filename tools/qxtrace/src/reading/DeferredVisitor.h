// Hands a read's records to a visitor on a thread of its own, in order, in
// batches: with -j the consumer's work (the annotation, the summary, an
// export) then runs beside the assembling of requests instead of after it.
// A request the reader is done with is taken by swapping its strings with
// those of a slot that was delivered before, so nothing is copied and the
// steady state allocates nothing. When the target stops the read, the calls
// of the reading thread return false from then on.
#pragma once

#include <string>
#include <vector>

#include "reading/BatchPipe.h"
#include "reading/LogReader.h"

namespace qxtrace {

class DeferredVisitor : public LogVisitor {
 public:
  explicit DeferredVisitor(LogVisitor& target);
  ~DeferredVisitor() override;  // delivers what is left and joins the thread
  bool OnFileStart(const std::string& file) override;
  bool OnConnection(const ConnectionInfo& c) override;
  bool OnSession(const SessionStart& s) override;
  bool OnRequest(const RequestRecord& r) override;
  bool TakeRequest(RequestRecord& r) override;
  bool OnIncomplete(const RequestRecord& r) override;
  bool OnFileEnd(const FileStats& stats) override;
  // Waits until everything handed on so far has been delivered.
  void Flush() { pipe_.Flush(); }

 private:
  enum class Kind : uint8_t { FileStart, Connection, Session, Request, Incomplete, FileEnd };
  struct Event {
    Kind kind = Kind::Request;
    RequestRecord request;
    ConnectionInfo connection;
    SessionStart session;
    FileStats stats;
    std::string file;
  };

  Event& Next(Kind kind);
  bool Deliver(Event& e);

  LogVisitor& target_;
  BatchPipe<Event> pipe_;  // last: its thread is joined before the rest goes
};

}  // namespace qxtrace
