// Delivery of a read's records on a thread of their own.
#include "reading/DeferredVisitor.h"

namespace qxtrace {

DeferredVisitor::DeferredVisitor(LogVisitor& target) : target_(target), filling_(new Batch) {
  thread_ = std::thread([this] { Deliver(); });
}

DeferredVisitor::~DeferredVisitor() {
  Flush();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

DeferredVisitor::Event& DeferredVisitor::Next(Kind kind) {
  Batch& b = *filling_;
  if (b.used == b.events.size()) b.events.emplace_back();
  Event& e = b.events[b.used++];
  e.kind = kind;
  return e;
}

void DeferredVisitor::Send() {
  if (filling_->used == 0) return;
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [this] { return full_.size() < kBatchesInFlight; });
  full_.push_back(std::move(filling_));
  if (!free_.empty()) {
    filling_ = std::move(free_.back());
    free_.pop_back();
  } else {
    filling_.reset(new Batch);
  }
  filling_->used = 0;
  lock.unlock();
  changed_.notify_all();
}

void DeferredVisitor::Flush() {
  Send();
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [this] { return full_.empty() && delivering_ == 0; });
}

void DeferredVisitor::Deliver() {
  for (;;) {
    std::unique_ptr<Batch> b;
    {
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait(lock, [this] { return stop_ || !full_.empty(); });
      if (full_.empty()) return;
      b = std::move(full_.front());
      full_.pop_front();
      ++delivering_;
    }
    changed_.notify_all();
    for (size_t i = 0; i < b->used && !target_stopped_; ++i) {
      const Event& e = b->events[i];
      bool go = true;
      switch (e.kind) {
        case Kind::FileStart: go = target_.OnFileStart(e.file); break;
        case Kind::Connection: go = target_.OnConnection(e.connection); break;
        case Kind::Session: go = target_.OnSession(e.session); break;
        case Kind::Request: go = target_.OnRequest(e.request); break;
        case Kind::Incomplete: go = target_.OnIncomplete(e.request); break;
        case Kind::FileEnd: go = target_.OnFileEnd(e.stats); break;
      }
      if (!go) target_stopped_ = true;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      --delivering_;
      free_.push_back(std::move(b));
    }
    changed_.notify_all();
  }
}

bool DeferredVisitor::OnFileStart(const std::string& file) {
  Next(Kind::FileStart).file = file;
  return !target_stopped_;
}
bool DeferredVisitor::OnConnection(const ConnectionInfo& c) {
  Next(Kind::Connection).connection = c;
  return !target_stopped_;
}
bool DeferredVisitor::OnSession(const SessionStart& s) {
  Next(Kind::Session).session = s;
  return !target_stopped_;
}
bool DeferredVisitor::OnRequest(const RequestRecord& r) {
  Next(Kind::Request).request = r;
  if (filling_->used >= kBatchEvents) Send();
  return !target_stopped_;
}
bool DeferredVisitor::OnIncomplete(const RequestRecord& r) {
  Next(Kind::Incomplete).request = r;
  if (filling_->used >= kBatchEvents) Send();
  return !target_stopped_;
}
bool DeferredVisitor::OnFileEnd(const FileStats& stats) {
  Next(Kind::FileEnd).stats = stats;
  Send();
  return !target_stopped_;
}

}  // namespace qxtrace
