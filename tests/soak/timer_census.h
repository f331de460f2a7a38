// An apartment that hands out the virtual apartment's timers wrapped, so that
// a test can count the timers alive and see which of them are enabled (the
// driver's motion phases), by the order in which they were created.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/apartment.h"
#include "platform/testing/virtual_apartment.h"

namespace kavrel::soak {

class TimerCensus : public OwnerThreadApartment {
 public:
  explicit TimerCensus(testing::VirtualApartment& clock) : m_Clock(clock) {}

  std::unique_ptr<HelperTimer> CreateTimer(std::function<void()> tick) override;
  void Post(std::function<void()> work) override { m_Clock.Post(std::move(work)); }
  bool IsApartmentThread() const override { return m_Clock.IsApartmentThread(); }
  std::chrono::microseconds Now() const override { return m_Clock.Now(); }

  size_t Created() const { return m_Created; }
  size_t Alive() const;
  // The creation numbers (0, 1, ...) of the timers that are enabled now.
  std::vector<size_t> EnabledTimers() const;

 private:
  class CountedTimer;

  testing::VirtualApartment& m_Clock;
  size_t m_Created = 0;
  std::vector<CountedTimer*> m_Timers;  // by creation number; null once destroyed
};

}  // namespace kavrel::soak
