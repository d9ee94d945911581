// Where the threads of a hand-over wait for each other: a waiter spins a
// short while before it sleeps, and a waker only makes a system call when
// someone sleeps. Waking a sleeping thread costs the waker several
// microseconds in the kernel, and the reading thread bounds a parallel
// read: in the steady state the thread that bounds a run should find its
// work ready, or find it ready within a spin, and wake nobody.
//
// The condition a thread waits for is the caller's (any state that the
// waker changes before it calls Wake*: atomics, or state under a lock of
// its own that the predicate takes). Both sides read and change the count
// of sleepers with one read-modify-write each, which pairs the waiter's "I
// sleep" with the waker's "it is ready": either the waker's comes first in
// the count's order, and the waiter then sees the new state before it
// sleeps, or the waiter's does, and the waker sees the sleeper and wakes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qxtrace {

// Tells the processor that this thread is spinning (the other thread of
// the core runs meanwhile, and the spin leaves the memory bus alone).
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

class Parking {
 public:
  // `spin`: how long a waiter spins before it sleeps. Zero: it sleeps at once.
  explicit Parking(std::chrono::microseconds spin) : spin_(spin) {}
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;

  // Returns once ready() holds.
  template <typename Ready>
  void Wait(Ready ready) {
    if (ready()) return;
    if (spin_.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + spin_;
      do {
        for (int i = 0; i < 64; ++i) {
          SpinPause();
          if (ready()) return;
        }
      } while (std::chrono::steady_clock::now() < until);
    }
    std::unique_lock<std::mutex> lock(mu_);
    sleeping_.fetch_add(1, std::memory_order_acq_rel);
    while (!ready()) asleep_.wait(lock);
    sleeping_.fetch_sub(1, std::memory_order_relaxed);
  }

  // Whether a thread sleeps (or is about to) here. Call after changing the
  // state that a waiter waits for.
  bool AnyoneAsleep() { return sleeping_.fetch_add(0, std::memory_order_acq_rel) != 0; }
  void WakeOne() {
    if (!AnyoneAsleep()) return;
    { std::lock_guard<std::mutex> lock(mu_); }  // a waiter between its check and its sleep holds it
    asleep_.notify_one();
  }
  void WakeAll() {
    if (!AnyoneAsleep()) return;
    { std::lock_guard<std::mutex> lock(mu_); }
    asleep_.notify_all();
  }

 private:
  const std::chrono::microseconds spin_;
  std::mutex mu_;
  std::condition_variable asleep_;
  std::atomic<unsigned> sleeping_{0};
};

}  // namespace qxtrace
