#include "thread_apartment.h"

#include <algorithm>

namespace kavrel::e2e {

class ThreadApartment::Timer : public HelperTimer {
 public:
  explicit Timer(std::shared_ptr<TimerState> state) : m_State(std::move(state)) {}
  ~Timer() override {
    m_State->enabled = false;
    m_State->tick = nullptr;
  }
  int32_t Interval() const override { return m_State->interval; }
  void Interval(int32_t milliseconds) override {
    m_State->interval = milliseconds;
    if (m_State->enabled) Restart();
  }
  bool Enabled() const override { return m_State->enabled; }
  void Enabled(bool enabled) override {
    if (enabled == m_State->enabled) return;
    m_State->enabled = enabled;
    if (enabled) Restart();
  }

 private:
  void Restart() {
    m_State->due = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(std::max<int32_t>(m_State->interval, 0));
  }
  std::shared_ptr<TimerState> m_State;
};

ThreadApartment::ThreadApartment() : m_Thread([this] { Run(); }) {}

ThreadApartment::~ThreadApartment() {
  {
    std::lock_guard lock(m_Mutex);
    m_Stopping = true;
  }
  m_Wake.notify_all();
  m_Thread.join();
}

std::unique_ptr<HelperTimer> ThreadApartment::CreateTimer(std::function<void()> tick) {
  auto state = std::make_shared<TimerState>();
  state->tick = std::move(tick);
  m_Timers.push_back(state);
  return std::make_unique<Timer>(state);
}

void ThreadApartment::Post(std::function<void()> work) {
  {
    std::lock_guard lock(m_Mutex);
    m_Posted.push_back(std::move(work));
  }
  m_Wake.notify_all();
}

bool ThreadApartment::IsApartmentThread() const {
  return std::this_thread::get_id() == m_Thread.get_id();
}

std::chrono::microseconds ThreadApartment::Now() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               m_Start);
}

ThreadApartment::TimerState* ThreadApartment::NextDue() {
  // Timers whose objects are gone are dropped here, on the apartment thread.
  std::erase_if(m_Timers, [](const auto& state) { return !state->tick; });
  TimerState* next = nullptr;
  for (const auto& state : m_Timers) {
    if (state->enabled && (next == nullptr || state->due < next->due)) next = state.get();
  }
  return next;
}

void ThreadApartment::Run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(m_Mutex);
      TimerState* timer = NextDue();
      auto ready = [this] { return m_Stopping || !m_Posted.empty(); };
      if (timer != nullptr) {
        m_Wake.wait_until(lock, timer->due, ready);
      } else {
        m_Wake.wait(lock, ready);
      }
      if (m_Stopping) return;
      if (!m_Posted.empty()) {
        work = std::move(m_Posted.front());
        m_Posted.pop_front();
      }
    }
    auto guarded = [this](const std::function<void()>& job) {
      try {
        job();
      } catch (...) {
        ReportError(ToDriverError(std::current_exception()));
      }
    };
    if (work) {
      guarded(work);
      continue;
    }
    TimerState* timer = NextDue();
    if (timer == nullptr || timer->due > std::chrono::steady_clock::now()) continue;
    // The countdown restarts before the tick, so a tick that re-arms or
    // disables its own timer wins.
    timer->due += std::chrono::milliseconds(std::max<int32_t>(timer->interval, 0));
    if (timer->due < std::chrono::steady_clock::now()) {
      timer->due = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(std::max<int32_t>(timer->interval, 0));
    }
    std::function<void()> tick = timer->tick;
    guarded(tick);
  }
}

}  // namespace kavrel::e2e
