#include "platform/testing/virtual_apartment.h"

#include <algorithm>
#include <stdexcept>

namespace kavrel::testing {

class VirtualApartment::Timer : public HelperTimer {
 public:
  Timer(VirtualApartment& apartment, std::shared_ptr<TimerState> state)
      : m_Apartment(apartment), m_State(std::move(state)) {}
  ~Timer() override {
    // Destroying a timer cancels it.
    m_State->enabled = false;
    m_State->tick = nullptr;
  }

  int32_t Interval() const override { return m_State->interval; }
  void Interval(int32_t milliseconds) override {
    m_State->interval = milliseconds;
    if (m_State->enabled) m_Apartment.Restart(*m_State);
  }
  bool Enabled() const override { return m_State->enabled; }
  void Enabled(bool enabled) override {
    if (enabled == m_State->enabled) return;
    m_State->enabled = enabled;
    if (enabled) m_Apartment.Restart(*m_State);
  }
  void EnableCountingFrom(std::chrono::microseconds start) override {
    m_State->enabled = true;
    m_Apartment.Restart(*m_State, start);
  }

 private:
  VirtualApartment& m_Apartment;
  std::shared_ptr<TimerState> m_State;
};

VirtualApartment::VirtualApartment() : m_Thread(std::this_thread::get_id()) {
  SetErrorSink([this](const DriverError& error) { m_Errors.push_back(error); });
}

VirtualApartment::~VirtualApartment() = default;

std::unique_ptr<HelperTimer> VirtualApartment::CreateTimer(std::function<void()> tick) {
  auto state = std::make_shared<TimerState>();
  state->tick = std::move(tick);
  m_Timers.push_back(state);
  return std::make_unique<Timer>(*this, state);
}

void VirtualApartment::Post(std::function<void()> work) {
  std::lock_guard lock(m_PostedMutex);
  m_Posted.push_back(std::move(work));
}

bool VirtualApartment::IsApartmentThread() const { return std::this_thread::get_id() == m_Thread; }

void VirtualApartment::Restart(TimerState& state) { Restart(state, m_Now.load()); }

void VirtualApartment::Restart(TimerState& state, std::chrono::microseconds start) {
  const auto interval = std::chrono::milliseconds(std::max<int32_t>(state.interval, 0));
  // A first tick due before now comes at once: the clock never runs back.
  state.due = std::max(start + interval, m_Now.load());
  state.armedOrder = ++m_ArmCounter;
  ++state.generation;
}

VirtualApartment::TimerState* VirtualApartment::NextDue(std::chrono::microseconds until) {
  TimerState* next = nullptr;
  for (const auto& state : m_Timers) {
    if (!state->enabled || !state->tick || state->due > until) continue;
    if (next == nullptr || state->due < next->due ||
        (state->due == next->due && state->armedOrder < next->armedOrder)) {
      next = state.get();
    }
  }
  return next;
}

void VirtualApartment::RunGuarded(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    ReportError(ToDriverError(std::current_exception()));
  }
}

void VirtualApartment::RunPosted() {
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(m_PostedMutex);
      if (m_Posted.empty()) return;
      work = std::move(m_Posted.front());
      m_Posted.pop_front();
    }
    RunGuarded(work);
  }
}

void VirtualApartment::Advance(std::chrono::microseconds duration) {
  if (duration.count() < 0) throw std::invalid_argument("time does not run backwards");
  const std::chrono::microseconds until = m_Now.load() + duration;
  RunPosted();
  while (TimerState* state = NextDue(until)) {
    m_Now = std::max(m_Now.load(), state->due);
    const uint64_t generation = state->generation;
    const std::function<void()> tick = state->tick;
    RunGuarded(tick);
    // A periodic timer that its handler did not restart comes round again.
    if (state->enabled && state->generation == generation) {
      state->due += std::chrono::milliseconds(std::max<int32_t>(state->interval, 0));
      state->armedOrder = ++m_ArmCounter;
      if (state->interval <= 0) state->due = m_Now.load();
    }
    RunPosted();
  }
  m_Now = until;
}

void VirtualApartment::Elapse(std::chrono::microseconds duration) {
  if (duration.count() < 0) throw std::invalid_argument("time does not run backwards");
  m_Now = m_Now.load() + duration;
}

bool VirtualApartment::AdvanceUntil(const std::function<bool()>& done,
                                    std::chrono::microseconds limit) {
  const std::chrono::microseconds end = m_Now.load() + limit;
  RunPosted();
  while (!done()) {
    TimerState* next = NextDue(end);
    if (next == nullptr) {
      m_Now = end;
      return done();
    }
    Advance(std::max(next->due - m_Now.load(), std::chrono::microseconds(0)));
  }
  return true;
}

}  // namespace kavrel::testing
