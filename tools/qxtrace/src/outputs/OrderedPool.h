// Formatting in parallel, writing in order: the writers of one record per
// request (requests, the exports) fill a batch with copies of requests on
// the consumer's thread, where whatever needs the log's order (ids, a
// session's shared text, counters) is settled; a few threads format the
// batches into text, and the batches are written in the order they were
// handed over, by whichever formatter finishes the oldest one. Batches go
// round (a bounded number in flight), so memory stays flat and the steady
// state allocates nothing.
//
// `Batch` is the writer's: it must have Clear(), which readies a batch for
// refilling and keeps its room. Format(Batch&) runs on any formatter and
// only touches its batch; Write(Batch&) runs on one thread at a time, in
// order, and returns false when the output failed (the batches after it
// are then dropped).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qxtrace {

// The formatters of a writer at `jobs` (-j): none at one job (the consumer
// formats and writes itself), else one, and two from eight jobs on, where
// the reading runs fast enough that one formatter that also writes would
// fall behind. (The OTLP export, whose writes have a thread of their own,
// keeps one.) The parsing threads of -j are mostly idle while the serial
// stages run.
inline unsigned FormatterThreads(unsigned jobs) {
  if (jobs <= 1) return 0;
  return jobs < 8 ? 1 : 2;
}

template <typename Batch>
class OrderedPool {
 public:
  using Format = std::function<void(Batch&)>;
  using Write = std::function<bool(Batch&)>;

  OrderedPool(unsigned threads, Format format, Write write)
      : format_(std::move(format)), write_(std::move(write)), limit_(2 * size_t(threads) + 2) {
    filling_ = std::make_unique<Batch>();
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Writes what was handed over, then stops the threads.
  ~OrderedPool() {
    Drain();
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The batch being filled; the caller's own until Hand().
  Batch& Filling() { return *filling_; }

  // Hands the filled batch to the formatters and makes a free one the
  // filling batch; waits while too many are in flight.
  void Hand() {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return queue_.size() < limit_; });
    queue_.push_back(Entry{std::move(filling_), false});
    if (free_.empty()) {
      filling_ = std::make_unique<Batch>();
    } else {
      filling_ = std::move(free_.back());
      free_.pop_back();
    }
    lock.unlock();
    work_.notify_one();
  }

  // Waits until every batch handed over is written.
  void Drain() {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return queue_.empty() && !writing_; });
  }

  // A write failed: the output is incomplete, and the read may stop.
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    std::unique_ptr<Batch> batch;
    bool formatted = false;
  };

  void Work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      work_.wait(lock, [this] { return stop_ || next_ < queue_.size(); });
      if (next_ >= queue_.size()) return;  // stopping, nothing left
      const uint64_t seq = base_ + next_++;
      Batch* batch = queue_[seq - base_].batch.get();
      lock.unlock();
      format_(*batch);
      lock.lock();
      queue_[seq - base_].formatted = true;
      if (!writing_) WriteFinished(lock);
    }
  }

  // Writes the formatted batches at the head of the queue, in order, with
  // the lock released while writing. Called with the lock held.
  void WriteFinished(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    while (!queue_.empty() && queue_.front().formatted) {
      std::unique_ptr<Batch> batch = std::move(queue_.front().batch);
      queue_.pop_front();
      ++base_;
      --next_;
      lock.unlock();
      if (!failed_.load(std::memory_order_relaxed) && !write_(*batch)) failed_.store(true);
      batch->Clear();
      lock.lock();
      free_.push_back(std::move(batch));
      done_.notify_all();
    }
    writing_ = false;
    done_.notify_all();
  }

  const Format format_;
  const Write write_;
  const size_t limit_;  // batches handed over and not yet written
  std::unique_ptr<Batch> filling_;
  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<Entry> queue_;  // handed over, oldest first
  uint64_t base_ = 0;        // the sequence number of queue_.front()
  size_t next_ = 0;          // queue_[next_] is the next to format
  std::vector<std::unique_ptr<Batch>> free_;
  bool writing_ = false;
  bool stop_ = false;
  std::atomic<bool> failed_{false};
  std::vector<std::thread> threads_;
};

}  // namespace qxtrace
