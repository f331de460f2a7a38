#include "timer_census.h"

#include <stdexcept>

namespace kavrel::soak {

class TimerCensus::CountedTimer : public HelperTimer {
 public:
  CountedTimer(std::unique_ptr<HelperTimer> timer, CountedTimer*& slot)
      : m_Timer(std::move(timer)), m_Slot(slot) {
    m_Slot = this;
  }
  ~CountedTimer() override { m_Slot = nullptr; }

  int32_t Interval() const override { return m_Timer->Interval(); }
  void Interval(int32_t milliseconds) override { m_Timer->Interval(milliseconds); }
  bool Enabled() const override { return m_Timer->Enabled(); }
  void Enabled(bool enabled) override { m_Timer->Enabled(enabled); }
  void EnableCountingFrom(std::chrono::microseconds start) override {
    m_Timer->EnableCountingFrom(start);
  }

 private:
  std::unique_ptr<HelperTimer> m_Timer;
  CountedTimer*& m_Slot;
};

std::unique_ptr<HelperTimer> TimerCensus::CreateTimer(std::function<void()> tick) {
  // Slots are reserved up front so that references to them stay valid.
  if (m_Timers.capacity() == 0) m_Timers.reserve(64);
  if (m_Timers.size() == m_Timers.capacity()) throw std::length_error("too many timers");
  m_Timers.push_back(nullptr);
  ++m_Created;
  return std::make_unique<CountedTimer>(m_Clock.CreateTimer(std::move(tick)), m_Timers.back());
}

size_t TimerCensus::Alive() const {
  size_t alive = 0;
  for (const CountedTimer* timer : m_Timers) alive += timer != nullptr ? 1 : 0;
  return alive;
}

std::vector<size_t> TimerCensus::EnabledTimers() const {
  std::vector<size_t> enabled;
  for (size_t index = 0; index < m_Timers.size(); ++index) {
    if (m_Timers[index] != nullptr && m_Timers[index]->Enabled()) enabled.push_back(index);
  }
  return enabled;
}

}  // namespace kavrel::soak
