// For the benchmark only: the Windows apartment with its timers replaced by
// window-message timers (SetTimer), as a driver would have them without
// timer queues. SetTimer clamps intervals to at least 10 ms
// (USER_TIMER_MINIMUM) and its WM_TIMER ticks follow the system tick, so the
// benchmark shows what the timer queues buy a timed move. Posted work, the
// thread and the clock are the WindowApartment's.
#pragma once

#include <windows.h>

#include <map>
#include <memory>

#include "platform/apartment.h"
#include "platform/win32/window_apartment.h"

namespace kavrel::bench {

class SetTimerStandIn;

class SetTimerApartment final : public OwnerThreadApartment {
 public:
  explicit SetTimerApartment(win32::WindowApartment& inner) : m_Inner(inner) {}

  std::unique_ptr<HelperTimer> CreateTimer(std::function<void()> tick) override;
  void Post(std::function<void()> work) override { m_Inner.Post(std::move(work)); }
  bool IsApartmentThread() const override { return m_Inner.IsApartmentThread(); }
  std::chrono::microseconds Now() const override { return m_Inner.Now(); }

 private:
  win32::WindowApartment& m_Inner;
};

}  // namespace kavrel::bench
