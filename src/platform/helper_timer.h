// A timer of the apartment that owns the driver. Its Tick callback (given when
// the apartment creates it) runs on the apartment thread. The core relies on:
// - a new timer is disabled;
// - the first Tick comes one interval after enabling, then every interval
//   while enabled;
// - no Tick after disabling, also when a handler disables its own timer;
// - setting the interval restarts the countdown of an enabled timer;
// - enabling an enabled timer changes nothing;
// - an interval of 0 or less ticks as soon as the apartment is free (a timed
//   pulse must never wait for a tick that does not come);
// - EnableCountingFrom(start) enables the timer (or restarts an enabled one)
//   with its first tick one interval after `start`, a time on the apartment's
//   clock (Apartment::Now) that may lie before or after now: a timed pulse is
//   counted from the moment the controller has its run command, not from the
//   moment the driver handed it over. A first tick already due comes as soon
//   as the apartment is free; later ticks follow every interval.
// An error escaping a Tick goes to the apartment's error sink.
#pragma once

#include <chrono>
#include <cstdint>

namespace kavrel {

class HelperTimer {
 public:
  virtual ~HelperTimer() = default;

  virtual int32_t Interval() const = 0;
  virtual void Interval(int32_t milliseconds) = 0;
  virtual bool Enabled() const = 0;
  virtual void Enabled(bool enabled) = 0;
  virtual void EnableCountingFrom(std::chrono::microseconds start) = 0;
};

}  // namespace kavrel
