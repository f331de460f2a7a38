// The timers of one event loop and when each is due, on a clock given by the
// caller (the loop passes the monotonic clock; tests may pass any). It keeps
// the timer rules: a new timer is disabled; the first tick comes one interval
// after enabling; enabling an enabled timer changes nothing; a new interval
// restarts an enabled timer's countdown; a disabled or removed timer is never
// handed out again; an interval of 0 or less is due at once and, while
// enabled, again in every following round of the loop (so posted work and
// other timers still get their turn). Not thread-safe: the loop guards it
// with its mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kavrel {

class TimerQueue {
 public:
  using Id = uint64_t;
  using TimePoint = std::chrono::nanoseconds;
  using Tick = std::shared_ptr<const std::function<void()>>;

  Id Add(std::function<void()> tick);
  void Remove(Id timer);

  int32_t Interval(Id timer) const;
  void Interval(Id timer, int32_t milliseconds, TimePoint now);
  bool Enabled(Id timer) const;
  void Enabled(Id timer, bool enabled, TimePoint now);
  // Enables (or restarts) the timer with its first deadline one interval
  // after `start`, which may lie before `now`: then it is due at once.
  void EnableCountingFrom(Id timer, TimePoint start);

  // The earliest deadline of an enabled timer, if any.
  std::optional<TimePoint> NextDeadline() const;
  // The tick of the timer due earliest at `now` (ties: the one armed first), with
  // its deadline moved on by one interval, or by as many as it fell behind, so
  // a late loop does not burst. Each timer is handed out at most once per `now`.
  Tick TakeDue(TimePoint now);

 private:
  struct Timer {
    Tick tick;
    int32_t interval = 0;
    bool enabled = false;
    TimePoint deadline{};
    uint64_t armedOrder = 0;
  };
  void Arm(Timer& timer, TimePoint start);
  const Timer& Find(Id timer) const;
  Timer& Find(Id timer);

  std::map<Id, Timer> m_Timers;
  Id m_NextId = 1;
  uint64_t m_NextArmedOrder = 1;
};

}  // namespace kavrel
