// Work on a stream of pieces in parallel, taken back in order: a fixed set
// of threads each take the next piece themselves (`fill`, run on one thread
// at a time, in order: the reading of a file's next chunk), work on it
// (`work`, in parallel: the parse of the chunk) and publish it in its slot
// of a ring; one consumer takes the slots in order and gives each back
// when done with it.
//
// Why this shape: the consumer is the stage that bounds a parallel read.
// Handing every piece to a pool and waiting on its future cost that thread
// two wake-ups of a sleeping thread per piece, each several microseconds
// in the kernel. Here the consumer finds its piece ready (or ready within a
// short spin) and wakes nobody: a worker sleeps only when the ring is full,
// and the consumer wakes one only when half the ring has come free again;
// that one wakes the next while there is room. Memory stays bounded by the
// ring: at most `slots` pieces are read, in work or waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "reading/Parking.h"

namespace qxtrace {

template <typename Slot>
class OrderedRing {
 public:
  // Fills a slot with the next piece; false when there is none (the slot
  // then holds nothing of use).
  using Fill = std::function<bool(Slot&)>;
  using Work = std::function<void(Slot&)>;

  OrderedRing(unsigned workers, size_t slots, Fill fill, Work work)
      : fill_(std::move(fill)), work_(std::move(work)), size_(slots < 2 ? 2 : slots),
        wake_mark_(size_ / 2), cells_(new Cell[size_]) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Run(); });
  }
  // Stops: each worker finishes the piece in its hands, and all are joined.
  ~OrderedRing() {
    stop_.store(true);
    space_.WakeAll();
    for (std::thread& t : threads_) t.join();
  }
  OrderedRing(const OrderedRing&) = delete;
  OrderedRing& operator=(const OrderedRing&) = delete;

  // The next piece in order, once worked on; null after the last. What a
  // fill or a work threw is thrown here, in the place of its piece.
  Slot* Next() {
    Cell& c = cells_[next_ % size_];
    const uint64_t mark = next_ + 1;
    ready_.Wait([&c, mark] { return c.ready.load(std::memory_order_acquire) == mark; });
    if (c.error) std::rethrow_exception(c.error);
    return c.end ? nullptr : &c.slot;
  }
  // Gives the piece that Next() returned back to the ring.
  void Release() {
    ++next_;
    released_.store(next_, std::memory_order_seq_cst);
    if (space_.AnyoneAsleep() && Free() >= wake_mark_) space_.WakeOne();
  }

 private:
  struct Cell {
    Slot slot;
    std::atomic<uint64_t> ready{0};  // 1 + the sequence number of the piece it holds, once worked
    std::exception_ptr error;
    bool end = false;  // past the last piece
  };

  // Slots neither being filled, in work, nor waiting for the consumer.
  uint64_t Free() const {
    return released_.load(std::memory_order_seq_cst) + size_ - claimed_.load(std::memory_order_seq_cst);
  }
  bool MayClaim() const {
    return stop_.load(std::memory_order_relaxed) || exhausted_.load(std::memory_order_relaxed) || Free() > 0;
  }

  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(source_mu_);
      while (!MayClaim()) {
        lock.unlock();
        space_.Wait([this] { return MayClaim(); });
        lock.lock();
      }
      if (stop_.load() || exhausted_.load()) return;
      const uint64_t seq = claimed_.load(std::memory_order_relaxed);
      Cell& c = cells_[seq % size_];
      c.error = nullptr;
      bool more = false;
      try {
        more = fill_(c.slot);
      } catch (...) {
        c.error = std::current_exception();
      }
      c.end = !more;
      claimed_.store(seq + 1, std::memory_order_seq_cst);
      if (!more) exhausted_.store(true);
      lock.unlock();
      if (more) {
        // Another worker asleep takes the next piece while there is room.
        if (Free() > 0) space_.WakeOne();
        try {
          work_(c.slot);
        } catch (...) {
          c.error = std::current_exception();
        }
      }
      c.ready.store(seq + 1, std::memory_order_release);
      ready_.WakeOne();
      if (!more) {
        space_.WakeAll();  // the others see the end
        return;
      }
    }
  }

  const Fill fill_;
  const Work work_;
  const size_t size_;
  const uint64_t wake_mark_;
  std::unique_ptr<Cell[]> cells_;
  std::mutex source_mu_;                // held while filling: pieces are read in order
  std::atomic<uint64_t> claimed_{0};    // pieces taken by the workers (changed under source_mu_)
  std::atomic<uint64_t> released_{0};   // pieces given back by the consumer
  std::atomic<bool> exhausted_{false};  // a fill found no more pieces
  std::atomic<bool> stop_{false};
  uint64_t next_ = 0;                   // the consumer's next piece
  // Workers wait here for room; they sleep at once, since room comes only
  // as fast as the consumer goes.
  Parking space_{std::chrono::microseconds(0)};
  // The consumer waits here for its next piece, spinning first: a piece in
  // work is usually done within a few tens of microseconds.
  Parking ready_{std::chrono::microseconds(50)};
  std::vector<std::thread> threads_;  // last: started once the rest is there
};

}  // namespace qxtrace
