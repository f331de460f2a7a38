// An apartment on a virtual clock for tests: time moves only when the test
// calls Advance, and due ticks then run in order, with no sleeping. Timers
// follow the semantics of HelperTimer exactly.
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

#include "platform/apartment.h"

namespace kavrel::testing {

class VirtualApartment : public OwnerThreadApartment {
 public:
  VirtualApartment();
  ~VirtualApartment() override;

  std::unique_ptr<HelperTimer> CreateTimer(std::function<void()> tick) override;
  void Post(std::function<void()> work) override;
  bool IsApartmentThread() const override;
  std::chrono::microseconds Now() const override { return m_Now.load(); }

  // Runs posted work and every tick due up to Now() + duration, in time
  // order, then sets the clock to Now() + duration.
  void Advance(std::chrono::microseconds duration);
  // Time that passes while the apartment thread is busy (a serial port that
  // blocks until its bytes are out): the clock moves on and nothing runs; a
  // tick that fell due meanwhile runs, late, at the next Advance.
  void Elapse(std::chrono::microseconds duration);
  // Advances tick by tick until `done` holds or `limit` has passed; returns
  // whether `done` held.
  bool AdvanceUntil(const std::function<bool()>& done, std::chrono::microseconds limit);
  // Runs posted work only.
  void RunPosted();
  // Errors that escaped a tick or posted work, in order.
  const std::vector<DriverError>& Errors() const { return m_Errors; }

 private:
  class Timer;
  struct TimerState {
    std::function<void()> tick;
    int32_t interval = 0;
    bool enabled = false;
    std::chrono::microseconds due{0};
    uint64_t armedOrder = 0;  // ties at the same due time go in arming order
    uint64_t generation = 0;  // changes whenever the countdown restarts
  };

  void Restart(TimerState& state);
  void Restart(TimerState& state, std::chrono::microseconds start);
  TimerState* NextDue(std::chrono::microseconds until);
  void RunGuarded(const std::function<void()>& work);

  // Read by server threads in tests that run one; written on the test thread.
  std::atomic<std::chrono::microseconds> m_Now{std::chrono::microseconds(0)};
  std::thread::id m_Thread;
  uint64_t m_ArmCounter = 0;
  std::vector<std::shared_ptr<TimerState>> m_Timers;
  // Other threads hand work over too (a halt from another process).
  std::mutex m_PostedMutex;
  std::deque<std::function<void()>> m_Posted;  // guarded by m_PostedMutex
  std::vector<DriverError> m_Errors;
};

}  // namespace kavrel::testing
