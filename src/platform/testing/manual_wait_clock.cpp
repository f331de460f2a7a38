#include "platform/testing/manual_wait_clock.h"

#include <algorithm>

namespace kavrel::testing {

std::chrono::microseconds ManualWaitClock::Now() const {
  std::lock_guard guard(m_Mutex);
  return m_Now;
}

void ManualWaitClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                                std::chrono::microseconds deadline) {
  {
    std::lock_guard guard(m_Mutex);
    if (m_Now >= deadline) return;
    m_Waiters.push_back({lock.mutex(), &wake});
  }
  m_WaitersChanged.notify_all();
  // Advance takes the waiter's mutex before it notifies, so a wake between
  // the check above and this wait is not lost.
  wake.wait(lock);
  {
    std::lock_guard guard(m_Mutex);
    auto found = std::find_if(m_Waiters.begin(), m_Waiters.end(),
                              [&wake](const Waiter& waiter) { return waiter.wake == &wake; });
    if (found != m_Waiters.end()) m_Waiters.erase(found);
  }
  m_WaitersChanged.notify_all();
}

void ManualWaitClock::Advance(std::chrono::microseconds duration) {
  std::vector<Waiter> waiters;
  {
    std::lock_guard guard(m_Mutex);
    m_Now += duration;
    waiters = m_Waiters;
  }
  // Without our own mutex held: a waiter holds its mutex while it registers.
  for (const Waiter& waiter : waiters) {
    std::lock_guard guard(*waiter.mutex);
    waiter.wake->notify_all();
  }
}

void ManualWaitClock::AwaitWaiters(size_t count) {
  std::unique_lock lock(m_Mutex);
  m_WaitersChanged.wait(lock, [this, count] { return m_Waiters.size() >= count; });
}

size_t ManualWaitClock::Waiters() const {
  std::lock_guard guard(m_Mutex);
  return m_Waiters.size();
}

}  // namespace kavrel::testing
