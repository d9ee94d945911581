// The output's writes on a thread of their own, in the order handed over.
#include "outputs/WriteBehind.h"

#include <utility>

namespace qxtrace {

namespace {

// Pieces handed over and not yet written: one being written, one waiting
// while the next is formatted, and one to absorb a slow write.
constexpr size_t kInFlight = 3;
// A written piece keeps its room for the next, unless long texts (a
// statement of megabytes) made it larger than this. (With formatters a
// piece holds a megabyte and the whole batch that passed it.)
constexpr size_t kKeptRoom = 16u << 20;

}  // namespace

WriteBehind::WriteBehind(std::ostream& out) : out_(out), thread_([this] { Work(); }) {}

WriteBehind::~WriteBehind() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return queue_.empty() && !writing_; });
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

bool WriteBehind::Write(TextBuffer& text) {
  if (text.empty()) return true;
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [this] { return queue_.size() + (writing_ ? 1 : 0) < kInFlight; });
  if (failed_) {
    text.clear();
    return false;
  }
  queue_.push_back(std::move(text));
  if (!free_.empty()) {
    text = std::move(free_.back());
    free_.pop_back();
  }
  lock.unlock();
  work_.notify_one();
  return true;
}

bool WriteBehind::Finish() {
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [this] { return queue_.empty() && !writing_; });
  return !failed_;
}

void WriteBehind::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    TextBuffer piece = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    const bool skip = failed_;  // after a failed write the rest is dropped
    lock.unlock();
    bool ok = true;
    if (!skip) {
      piece.WriteTo(out_);
      ok = static_cast<bool>(out_);
    }
    if (piece.capacity() > kKeptRoom) piece = TextBuffer();
    else piece.clear();
    lock.lock();
    if (!ok) failed_ = true;
    free_.push_back(std::move(piece));
    writing_ = false;
    done_.notify_all();
  }
}

}  // namespace qxtrace
