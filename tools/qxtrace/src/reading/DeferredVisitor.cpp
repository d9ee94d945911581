// Delivery of a read's records on a thread of their own.
#include "reading/DeferredVisitor.h"

#include <utility>

namespace qxtrace {

DeferredVisitor::DeferredVisitor(LogVisitor& target)
    : target_(target), pipe_([this](Event& e, const std::vector<Event>&) { return Deliver(e); }) {}

DeferredVisitor::~DeferredVisitor() = default;

DeferredVisitor::Event& DeferredVisitor::Next(Kind kind) {
  Event& e = pipe_.Next();
  e.kind = kind;
  return e;
}

bool DeferredVisitor::Deliver(Event& e) {
  switch (e.kind) {
    case Kind::FileStart: return target_.OnFileStart(e.file);
    case Kind::Connection: return target_.OnConnection(e.connection);
    case Kind::Session: return target_.OnSession(e.session);
    case Kind::Request: return target_.TakeRequest(e.request);
    case Kind::Incomplete: return target_.OnIncomplete(e.request);
    case Kind::FileEnd: return target_.OnFileEnd(e.stats);
  }
  return true;
}

bool DeferredVisitor::OnFileStart(const std::string& file) {
  Next(Kind::FileStart).file = file;
  return !pipe_.Stopped();
}
bool DeferredVisitor::OnConnection(const ConnectionInfo& c) {
  Next(Kind::Connection).connection = c;
  return !pipe_.Stopped();
}
bool DeferredVisitor::OnSession(const SessionStart& s) {
  Next(Kind::Session).session = s;
  return !pipe_.Stopped();
}
bool DeferredVisitor::OnRequest(const RequestRecord& r) {
  Next(Kind::Request).request = r;
  pipe_.SendIfFull();
  return !pipe_.Stopped();
}
bool DeferredVisitor::TakeRequest(RequestRecord& r) {
  std::swap(Next(Kind::Request).request, r);
  pipe_.SendIfFull();
  return !pipe_.Stopped();
}
bool DeferredVisitor::OnIncomplete(const RequestRecord& r) {
  Next(Kind::Incomplete).request = r;
  pipe_.SendIfFull();
  return !pipe_.Stopped();
}
bool DeferredVisitor::OnFileEnd(const FileStats& stats) {
  Next(Kind::FileEnd).stats = stats;
  pipe_.Send();
  return !pipe_.Stopped();
}

}  // namespace qxtrace
