// A WaitClock that moves only when the test calls Advance: a waiter's
// deadline passes at that moment, whatever real time it took. The test can
// also wait until a number of threads are blocked in WaitUntil, so that it
// advances the clock only once every caller it started is waiting. The
// mutexes and condition variables of waiters must outlive every Advance.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/wait_clock.h"

namespace kavrel::testing {

class ManualWaitClock : public WaitClock {
 public:
  std::chrono::microseconds Now() const override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 std::chrono::microseconds deadline) override;

  // Moves the clock on and wakes every waiter to look at it.
  void Advance(std::chrono::microseconds duration);
  // Blocks until at least `count` threads wait in WaitUntil.
  void AwaitWaiters(size_t count);
  size_t Waiters() const;

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* wake;
  };

  mutable std::mutex m_Mutex;
  std::condition_variable m_WaitersChanged;
  std::chrono::microseconds m_Now{0};  // guarded by m_Mutex
  std::vector<Waiter> m_Waiters;       // guarded by m_Mutex
};

}  // namespace kavrel::testing
