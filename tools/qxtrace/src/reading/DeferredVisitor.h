// Hands a read's records to a visitor on a thread of its own, in order, in
// batches: with -j the consumer's work (the annotation, the summary, an
// export) then runs beside the assembling of requests instead of after it.
// A request the reader is done with is taken whole (its record's pointer
// exchanged for that of a record delivered before), so nothing is copied
// and the steady state allocates nothing. When the target stops the read,
// the calls of the reading thread return false from then on.
#pragma once

#include <memory>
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
  bool TakeRequest(std::unique_ptr<RequestRecord>& r) override;
  bool OnIncomplete(const RequestRecord& r) override;
  bool OnFileEnd(const FileStats& stats) override;
  // Waits until everything handed on so far has been delivered.
  void Flush() { pipe_.Flush(); }

 private:
  enum class Kind : uint8_t { FileStart, Connection, Session, Request, Incomplete, FileEnd };
  // Requests go whole, by their record's pointer. The other events are
  // few, and kept apart so that the slots stay small.
  struct Notice {
    ConnectionInfo connection;
    SessionStart session;
    FileStats stats;
    std::string file;
  };
  struct Event {
    Kind kind = Kind::Request;
    std::unique_ptr<RequestRecord> request;  // of requests; made on the slot's first use
    std::unique_ptr<Notice> notice;          // of the other kinds
  };

  // What a slot holds, made on its first use.
  template <typename T>
  static T& MadeOnce(std::unique_ptr<T>& p) {
    if (!p) p = std::make_unique<T>();
    return *p;
  }
  Event& Next(Kind kind);
  Notice& NextNotice(Kind kind) { return MadeOnce(Next(kind).notice); }
  RequestRecord& NextRecord(Kind kind) { return MadeOnce(Next(kind).request); }
  template <int kWrite>
  static void PrefetchRecord(const Event* e);
  bool Deliver(Event& e);

  LogVisitor& target_;
  BatchPipe<Event> pipe_;  // last: its thread is joined before the rest goes
};

}  // namespace qxtrace
