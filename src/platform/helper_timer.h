// A timer of the apartment that owns the driver. Its Tick callback (given when
// the apartment creates it) runs on the apartment thread. The core relies on:
// - a new timer is disabled;
// - the first Tick comes one interval after enabling, then every interval
//   while enabled;
// - no Tick after disabling, also when a handler disables its own timer;
// - setting the interval restarts the countdown of an enabled timer;
// - enabling an enabled timer changes nothing;
// - an interval of 0 or less ticks as soon as the apartment is free (a timed
//   pulse must never wait for a tick that does not come).
// An error escaping a Tick goes to the apartment's error sink.
#pragma once

#include <cstdint>

namespace kavrel {

class HelperTimer {
 public:
  virtual ~HelperTimer() = default;

  virtual int32_t Interval() const = 0;
  virtual void Interval(int32_t milliseconds) = 0;
  virtual bool Enabled() const = 0;
  virtual void Enabled(bool enabled) = 0;
};

}  // namespace kavrel
