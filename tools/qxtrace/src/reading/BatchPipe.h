// Hands events from one thread to a thread of their own, in order, in
// batches: the stages of a read (assembling, annotating, aggregating) then
// run beside each other. Batches go round and their event slots are reused,
// so the steady state allocates nothing, and at most kBatchesInFlight full
// batches wait: memory stays flat whatever the log's size. The consumer
// (`deliver`, called on the pipe's thread with each event in turn) may stop
// the pipe by returning false; no event is delivered after that.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "reading/Parking.h"

namespace qxtrace {

template <typename Event>
class BatchPipe {
 public:
  static constexpr size_t kBatchEvents = 1024;
  // A batch of long texts goes early: memory stays bounded by bytes too,
  // not only by events, whatever the length of a log's statements.
  static constexpr size_t kBatchBytes = 1u << 20;
  static constexpr size_t kBatchesInFlight = 4;

  // `ahead`: the event kAhead slots after e in its batch (null past the
  // batch's end), for a consumer that fetches what it will need early.
  using Deliverer = std::function<bool(Event& e, const Event* ahead)>;
  static constexpr size_t kAhead = 4;
  explicit BatchPipe(Deliverer deliver) : deliver_(std::move(deliver)), filling_(new Batch) {
    thread_ = std::thread([this] { Deliver(); });
  }
  // Delivers what is left and joins the thread.
  ~BatchPipe() {
    Flush();
    stop_.store(true);
    to_consumer_.WakeOne();
    thread_.join();
  }
  BatchPipe(const BatchPipe&) = delete;
  BatchPipe& operator=(const BatchPipe&) = delete;

  // The next slot of the batch being filled: the caller sets every field it
  // means to hand on (a slot holds what it held in an earlier batch).
  Event& Next() {
    Batch& b = *filling_;
    if (b.used == b.events.size()) b.events.emplace_back();
    return b.events[b.used++];
  }
  // The slot that Next() returns `k` calls from now, when the batch being
  // filled has made it already (it holds what it held in an earlier
  // batch); else null.
  Event* Upcoming(size_t k) {
    Batch& b = *filling_;
    return b.used + k < b.events.size() ? &b.events[b.used + k] : nullptr;
  }
  // Sends the batch being filled once it is full: of events, or of the
  // bytes of text that its events hold (`bytes`: those of the last one).
  void SendIfFull(size_t bytes = 0) {
    filling_->bytes += bytes;
    if (filling_->used >= kBatchEvents || filling_->bytes >= kBatchBytes) Send();
  }
  // Sends the batch being filled, waiting while kBatchesInFlight wait.
  void Send() {
    if (filling_->used == 0) return;
    to_sender_.Wait([this] { return queued_.load(std::memory_order_acquire) < kBatchesInFlight; });
    size_t queued;
    {
      std::lock_guard<std::mutex> lock(mu_);
      full_.push_back(std::move(filling_));
      if (!free_.empty()) {
        filling_ = std::move(free_.back());
        free_.pop_back();
      } else {
        filling_.reset(new Batch);
      }
      queued = full_.size();
      queued_.store(queued, std::memory_order_seq_cst);
    }
    filling_->used = 0;
    filling_->bytes = 0;
    // A consumer that fell asleep is woken once a second batch waits, not
    // for each: it then has a batch in hand while the next one fills.
    if (queued >= kWakeConsumerAt) to_consumer_.WakeOne();
  }
  // Sends what was handed on so far and waits until it has been delivered.
  void Flush() {
    Send();
    to_consumer_.WakeOne();
    to_sender_.Wait([this] { return queued_.load(std::memory_order_acquire) == 0 && !delivering_.load(); });
  }
  // Whether the consumer has stopped the pipe.
  bool Stopped() const { return stopped_; }

 private:
  struct Batch {
    std::vector<Event> events;  // slots, the used ones first
    size_t used = 0;
    size_t bytes = 0;  // of text in the used slots, as the sender counted it
  };
  static constexpr size_t kWakeConsumerAt = 2;
  // A sender asleep for room (or for a flush) is woken once half the
  // batches in flight are taken.
  static constexpr size_t kWakeSenderAt = kBatchesInFlight / 2;

  void Deliver() {
    for (;;) {
      to_consumer_.Wait([this] { return stop_.load() || queued_.load(std::memory_order_acquire) > 0; });
      std::unique_ptr<Batch> b;
      size_t queued;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (full_.empty()) return;  // stopping, and nothing left
        b = std::move(full_.front());
        full_.pop_front();
        delivering_.store(true);
        queued = full_.size();
        queued_.store(queued, std::memory_order_seq_cst);
      }
      if (queued <= kWakeSenderAt) to_sender_.WakeOne();
      for (size_t i = 0; i < b->used && !stopped_; ++i) {
        const Event* ahead = i + kAhead < b->used ? &b->events[i + kAhead] : nullptr;
        if (!deliver_(b->events[i], ahead)) stopped_ = true;
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        free_.push_back(std::move(b));
        delivering_.store(false, std::memory_order_seq_cst);
        queued = full_.size();
      }
      if (queued == 0) to_sender_.WakeOne();  // a flush may wait for this
    }
  }

  Deliverer deliver_;
  std::unique_ptr<Batch> filling_;
  std::mutex mu_;  // over full_ and free_
  std::deque<std::unique_ptr<Batch>> full_;
  std::vector<std::unique_ptr<Batch>> free_;
  std::atomic<size_t> queued_{0};         // full_.size(), for the waits
  std::atomic<bool> delivering_{false};   // a batch is in the consumer's hands
  std::atomic<bool> stop_{false};
  std::atomic<bool> stopped_{false};
  // The consumer spins a while for the next batch before it sleeps; the
  // sender, whose work bounds the run when it waits, sleeps at once.
  Parking to_consumer_{std::chrono::microseconds(50)};
  Parking to_sender_{std::chrono::microseconds(0)};
  std::thread thread_;
};

}  // namespace qxtrace
