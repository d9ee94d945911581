// Delivery of a read's records on a thread of their own.
#include "reading/DeferredVisitor.h"

#include <utility>

namespace qxtrace {

DeferredVisitor::DeferredVisitor(LogVisitor& target)
    : target_(target), pipe_([this](Event& e, const Event* ahead) {
        Prefetch(ahead);
        return Deliver(e);
      }) {}

DeferredVisitor::~DeferredVisitor() = default;

DeferredVisitor::Event& DeferredVisitor::Next(Kind kind) {
  Event& e = pipe_.Next();
  e.kind = kind;
  return e;
}

// The records of a batch lie apart from each other (they are exchanged,
// not copied), where the processor cannot guess the next one: the
// consumer's reads of a record are asked for a few requests ahead.
void DeferredVisitor::Prefetch(const Event* ahead) {
#if defined(__GNUC__)
  if (!ahead || !ahead->request) return;
  const char* p = reinterpret_cast<const char*>(ahead->request.get());
  for (size_t at = 0; at < sizeof(RequestRecord); at += 64) __builtin_prefetch(p + at);
#else
  (void)ahead;
#endif
}

// The record that a slot gives back to the reader was last read by the
// consumer, on another core, batches ago: the reader, which resets and
// refills it at once, asks for it a few requests early, to write.
void DeferredVisitor::PrefetchForReuse(const Event* upcoming) {
#if defined(__GNUC__)
  if (!upcoming || !upcoming->request) return;
  // The record only: to reach its texts' room would wait for the record.
  const char* p = reinterpret_cast<const char*>(upcoming->request.get());
  for (size_t at = 0; at < sizeof(RequestRecord); at += 64) __builtin_prefetch(p + at, 1);
#else
  (void)upcoming;
#endif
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
  constexpr size_t kReuseAhead = 4;
  PrefetchForReuse(pipe_.Upcoming(kReuseAhead));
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
