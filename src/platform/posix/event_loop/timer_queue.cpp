#include "platform/posix/event_loop/timer_queue.h"

#include <algorithm>
#include <utility>

#include "errors/errors.h"

namespace kavrel {

TimerQueue::Id TimerQueue::Add(std::function<void()> tick) {
  Id id = m_NextId++;
  m_Timers[id].tick = std::make_shared<const std::function<void()>>(std::move(tick));
  return id;
}

void TimerQueue::Remove(Id timer) { m_Timers.erase(timer); }

const TimerQueue::Timer& TimerQueue::Find(Id timer) const {
  auto found = m_Timers.find(timer);
  if (found == m_Timers.end()) {
    throw DriverError(errors::kUnexpected, errors::kComponentSource, "Unknown timer.");
  }
  return found->second;
}

TimerQueue::Timer& TimerQueue::Find(Id timer) {
  return const_cast<Timer&>(std::as_const(*this).Find(timer));
}

int32_t TimerQueue::Interval(Id timer) const { return Find(timer).interval; }

bool TimerQueue::Enabled(Id timer) const { return Find(timer).enabled; }

void TimerQueue::Arm(Timer& timer, TimePoint start) {
  timer.deadline = start + std::chrono::milliseconds(std::max<int32_t>(timer.interval, 0));
  timer.armedOrder = m_NextArmedOrder++;
}

void TimerQueue::Interval(Id id, int32_t milliseconds, TimePoint now) {
  Timer& timer = Find(id);
  timer.interval = milliseconds;
  if (timer.enabled) Arm(timer, now);
}

void TimerQueue::Enabled(Id id, bool enabled, TimePoint now) {
  Timer& timer = Find(id);
  if (enabled == timer.enabled) return;
  timer.enabled = enabled;
  if (enabled) Arm(timer, now);
}

void TimerQueue::EnableCountingFrom(Id id, TimePoint start) {
  Timer& timer = Find(id);
  timer.enabled = true;
  Arm(timer, start);
}

std::optional<TimerQueue::TimePoint> TimerQueue::NextDeadline() const {
  std::optional<TimePoint> next;
  for (const auto& [id, timer] : m_Timers) {
    if (timer.enabled && (!next || timer.deadline < *next)) next = timer.deadline;
  }
  return next;
}

TimerQueue::Tick TimerQueue::TakeDue(TimePoint now) {
  Timer* due = nullptr;
  for (auto& [id, timer] : m_Timers) {
    if (!timer.enabled || timer.deadline > now) continue;
    if (due == nullptr || timer.deadline < due->deadline ||
        (timer.deadline == due->deadline && timer.armedOrder < due->armedOrder)) {
      due = &timer;
    }
  }
  if (due == nullptr) return nullptr;
  if (due->interval <= 0) {
    due->deadline = now + TimePoint(1);  // the next round, not this one
    return due->tick;
  }
  auto interval = std::chrono::milliseconds(due->interval);
  due->deadline += interval;
  if (due->deadline <= now) {
    due->deadline += ((now - due->deadline) / interval + 1) * interval;
  }
  return due->tick;
}

}  // namespace kavrel
