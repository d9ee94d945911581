// Delivery of a read's records on a thread of their own.
#include "reading/DeferredVisitor.h"

#include <utility>

namespace qxtrace {

// Asks for a slot's record (the record only: to reach its texts' room
// would wait for the record), to read (kWrite 0) or to write (1).
template <int kWrite>
void DeferredVisitor::PrefetchRecord(const Event* e) {
#if defined(__GNUC__)
  if (!e || !e->request) return;
  const char* p = reinterpret_cast<const char*>(e->request.get());
  for (size_t at = 0; at < sizeof(RequestRecord); at += 64) __builtin_prefetch(p + at, kWrite);
#else
  (void)e;
#endif
}

DeferredVisitor::DeferredVisitor(LogVisitor& target)
    : target_(target), pipe_([this](Event& e, const Event* ahead) {
        // The records of a batch lie apart from each other (they are
        // exchanged, not copied), where the processor cannot guess the next
        // one: the consumer's reads of a record are asked for a few
        // requests ahead.
        PrefetchRecord<0>(ahead);
        return Deliver(e);
      }) {}

DeferredVisitor::~DeferredVisitor() = default;

DeferredVisitor::Event& DeferredVisitor::Next(Kind kind) {
  Event& e = pipe_.Next();
  e.kind = kind;
  return e;
}

bool DeferredVisitor::Deliver(Event& e) {
  switch (e.kind) {
    case Kind::FileStart: return target_.OnFileStart(e.notice->file);
    case Kind::Connection: return target_.OnConnection(e.notice->connection);
    case Kind::Session: return target_.OnSession(e.notice->session);
    case Kind::Request: return target_.TakeRequest(e.request);
    case Kind::Incomplete: return target_.OnIncomplete(*e.request);
    case Kind::FileEnd: return target_.OnFileEnd(e.notice->stats);
  }
  return true;
}

bool DeferredVisitor::OnFileStart(const std::string& file) {
  NextNotice(Kind::FileStart).file = file;
  return !pipe_.Stopped();
}
bool DeferredVisitor::OnConnection(const ConnectionInfo& c) {
  NextNotice(Kind::Connection).connection = c;
  return !pipe_.Stopped();
}
bool DeferredVisitor::OnSession(const SessionStart& s) {
  NextNotice(Kind::Session).session = s;
  return !pipe_.Stopped();
}
bool DeferredVisitor::OnRequest(const RequestRecord& r) {
  NextRecord(Kind::Request) = r;
  pipe_.SendIfFull(TextBytes(r));
  return !pipe_.Stopped();
}
bool DeferredVisitor::TakeRequest(std::unique_ptr<RequestRecord>& r) {
  // The record that a slot gives back to the reader was last read by the
  // consumer, on another core, batches ago: the reader, which resets and
  // refills it at once, asks for it a few requests early, to write.
  constexpr size_t kReuseAhead = 4;
  PrefetchRecord<1>(pipe_.Upcoming(kReuseAhead));
  Event& e = Next(Kind::Request);
  MadeOnce(e.request);
  e.request.swap(r);
  GiveBackLongRoom(*r);
  pipe_.SendIfFull(TextBytes(*e.request));
  return !pipe_.Stopped();
}
bool DeferredVisitor::OnIncomplete(const RequestRecord& r) {
  NextRecord(Kind::Incomplete) = r;
  pipe_.SendIfFull(TextBytes(r));
  return !pipe_.Stopped();
}
bool DeferredVisitor::OnFileEnd(const FileStats& stats) {
  NextNotice(Kind::FileEnd).stats = stats;
  pipe_.Send();
  return !pipe_.Stopped();
}

}  // namespace qxtrace
