// The apartment on POSIX: one thread that runs posted work and timer ticks one
// at a time. Either Start() gives it a thread of its own (a server, the CLI's
// background loop) or Run() lends it the caller's thread until Stop(). Its
// life: made, started (or run), stopped, ended (HasEnded, Join); it runs once.
//
// Time comes from CLOCK_MONOTONIC. The loop sleeps in poll() on an eventfd
// (posted work, timer changes from other threads) and a timerfd armed with the
// absolute deadline of the next tick. Absolute deadlines do not drift, and the
// loop's timer slack is lowered to 1 ns, so ticks are late by microseconds, not
// by a scheduler quantum. Where the system permits, the loop thread also runs
// SCHED_FIFO with its stack locked (EnterRealTimeScheduling), so a machine
// busy on every core does not delay a pulse's end. Asio's io_context would do the same on top of
// epoll and timerfd; two descriptors and a small timer list need no extra library.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/apartment.h"
#include "platform/posix/event_loop/real_time_scheduling.h"

namespace kavrel {

class EventLoopApartment : public Apartment {
 public:
  EventLoopApartment();
  // Stops the loop and joins the thread that Start made. With Run, destroy the
  // apartment only after Run has returned.
  ~EventLoopApartment() override;
  EventLoopApartment(const EventLoopApartment&) = delete;
  EventLoopApartment& operator=(const EventLoopApartment&) = delete;

  // Runs the loop on a new thread.
  void Start();
  // Runs the loop on the calling thread until Stop. An apartment runs once.
  void Run();
  // From any thread: the loop finishes the work or tick at hand and ends. Work
  // still queued is dropped, and Post refuses new work.
  void Stop();
  // True once stopped and the loop holds no work any more (or never ran).
  bool HasEnded() const override;
  // Waits until HasEnded; from any thread but the loop's.
  void Join() override;

  std::unique_ptr<HelperTimer> CreateTimer(std::function<void()> tick) override;
  void Post(std::function<void()> work) override;
  bool IsApartmentThread() const override;
  std::chrono::microseconds Now() const override;

  // What the loop thread got of real-time scheduling; meaningful once the
  // loop runs (from posted work, for example).
  RealTimeScheduling Scheduling() const;

  struct LoopState;

 private:
  void RunOnce();

  std::shared_ptr<LoopState> m_State;
  std::thread m_Thread;
};

}  // namespace kavrel
