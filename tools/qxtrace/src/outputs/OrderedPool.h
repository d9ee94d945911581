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
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "reading/Parking.h"

namespace qxtrace {

// The formatters of a writer at `jobs` (-j): none at one job (the consumer
// formats and writes itself), two at two, else three. One falls behind the
// OTLP export already at -j 2 (its text is nearly five times the log's
// size), and the parsing threads of -j are mostly idle while the serial
// stages run. From -j 3 on, chunks assembled ahead and records taken
// whole (CopyBatch::Take) leave the reading and consumer threads light
// enough that two formatters are the bound: at -j 8, a third took the CSV
// table from 0.52-0.63 s to 0.43-0.54 s on a 410 MB log, and a fourth
// gave nothing more. A read at -j N runs N parse workers, the reading
// thread, the consumer's thread and the formatters (and, for the OTLP
// export, the writing thread).
inline unsigned FormatterThreads(unsigned jobs) { return jobs <= 1 ? 0 : jobs == 2 ? 2 : 3; }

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
    stop_.store(true);
    work_.WakeAll();
    for (std::thread& t : threads_) t.join();
  }

  // The batch being filled; the caller's own until Hand().
  Batch& Filling() { return *filling_; }

  // Hands the filled batch to the formatters and makes a free one the
  // filling batch; waits while too many are in flight.
  void Hand() {
    done_.Wait([this] { return handed_.load() - written_.load() < limit_; });
    uint64_t unclaimed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(Entry{std::move(filling_), false});
      if (free_.empty()) {
        filling_ = std::make_unique<Batch>();
      } else {
        filling_ = std::move(free_.back());
        free_.pop_back();
      }
      handed_.store(handed_.load() + 1);
      unclaimed = handed_.load() - claimed_;
    }
    // Formatters asleep are woken once two batches wait, not for each: the
    // one woken wakes another while batches wait.
    if (unclaimed >= 2) work_.WakeOne();
  }

  // Waits until every batch handed over is written.
  void Drain() {
    work_.WakeOne();  // a last batch alone may wait for a formatter asleep
    done_.Wait([this] { return written_.load() == handed_.load(); });
  }

  // A write failed: the output is incomplete, and the read may stop.
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    std::unique_ptr<Batch> batch;
    bool formatted = false;
  };

  void Work() {
    for (;;) {
      work_.Wait([this] { return stop_.load() || claimed_view_.load() < handed_.load(); });
      std::unique_lock<std::mutex> lock(mu_);
      if (claimed_ == handed_.load()) {
        if (stop_.load()) return;  // stopping, nothing left
        continue;                  // another formatter took it
      }
      const uint64_t seq = claimed_++;
      claimed_view_.store(claimed_);
      Batch* batch = queue_[seq - base_].batch.get();
      const bool more = claimed_ < handed_.load();
      lock.unlock();
      if (more) work_.WakeOne();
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
      lock.unlock();
      if (!failed_.load(std::memory_order_relaxed) && !write_(*batch)) failed_.store(true);
      batch->Clear();
      lock.lock();
      free_.push_back(std::move(batch));
      written_.store(written_.load() + 1);
      // The hander, asleep for room, is woken once half the room is free
      // again; one asleep in Drain, once all is written.
      if (handed_.load() - written_.load() <= limit_ / 2) done_.WakeOne();
    }
    writing_ = false;
  }

  const Format format_;
  const Write write_;
  const size_t limit_;  // batches handed over and not yet written
  std::unique_ptr<Batch> filling_;
  std::mutex mu_;  // over the queue, the free batches and the counts
  std::deque<Entry> queue_;  // handed over and not yet written, oldest first
  uint64_t base_ = 0;        // the sequence number of queue_.front()
  uint64_t claimed_ = 0;     // batches taken by a formatter
  std::atomic<uint64_t> claimed_view_{0};  // claimed_, for the formatters' wait
  std::atomic<uint64_t> handed_{0};        // batches handed over (changed under mu_)
  std::atomic<uint64_t> written_{0};       // batches written (changed under mu_)
  std::vector<std::unique_ptr<Batch>> free_;
  bool writing_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  // Formatters spin a little for the next batch before they sleep; the
  // hander, when it waits, waits for a whole batch's formatting.
  Parking work_{std::chrono::microseconds(20)};
  Parking done_{std::chrono::microseconds(0)};
  std::vector<std::thread> threads_;
};

}  // namespace qxtrace
