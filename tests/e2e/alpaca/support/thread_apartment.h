// A real-time apartment for the end-to-end tests: one thread that runs posted
// work and timer ticks in order on the steady clock. (The event loop of the
// POSIX platform takes its place once it is on main.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/apartment.h"

namespace kavrel::e2e {

class ThreadApartment : public Apartment {
 public:
  ThreadApartment();
  ~ThreadApartment() override;

  std::unique_ptr<HelperTimer> CreateTimer(std::function<void()> tick) override;
  void Post(std::function<void()> work) override;
  bool IsApartmentThread() const override;
  std::chrono::microseconds Now() const override;

 private:
  class Timer;
  struct TimerState {
    std::function<void()> tick;
    int32_t interval = 0;
    bool enabled = false;
    std::chrono::steady_clock::time_point due;
  };

  void Run();
  // The earliest enabled timer, or nullptr; apartment thread only.
  TimerState* NextDue();

  const std::chrono::steady_clock::time_point m_Start = std::chrono::steady_clock::now();
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::deque<std::function<void()>> m_Posted;
  bool m_Stopping = false;
  // Touched on the apartment thread only.
  std::vector<std::shared_ptr<TimerState>> m_Timers;
  std::thread m_Thread;
};

}  // namespace kavrel::e2e
