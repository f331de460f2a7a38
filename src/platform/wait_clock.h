// The clock by which a thread outside the apartment bounds its wait for work
// it handed to the apartment. The steady clock serves every real front end;
// tests use a manual one (platform/testing/manual_wait_clock.h) so that a
// deadline passes when the test says so, not after real seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kavrel {

class WaitClock {
 public:
  virtual ~WaitClock() = default;

  virtual std::chrono::microseconds Now() const = 0;
  // Waits on `wake` (whose mutex `lock` holds) until it is notified or Now()
  // reaches `deadline`; may return early, so callers re-check their condition.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         std::chrono::microseconds deadline) = 0;
};

class SteadyWaitClock : public WaitClock {
 public:
  std::chrono::microseconds Now() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 std::chrono::microseconds deadline) override {
    wake.wait_until(lock, std::chrono::steady_clock::time_point(deadline));
  }
};

}  // namespace kavrel
