#include "set_timer_apartment.h"

#include "errors/driver_error.h"

namespace kavrel::bench {

// A HelperTimer on a thread timer (SetTimer without a window); its WM_TIMER
// runs the Tick when the apartment thread dispatches messages.
class SetTimerStandIn final : public HelperTimer {
 public:
  SetTimerStandIn(Apartment& apartment, std::function<void()> tick)
      : m_Apartment(apartment), m_Tick(std::move(tick)) {}
  ~SetTimerStandIn() override { Disarm(); }
  SetTimerStandIn(const SetTimerStandIn&) = delete;
  SetTimerStandIn& operator=(const SetTimerStandIn&) = delete;

  int32_t Interval() const override { return m_Interval; }
  void Interval(int32_t milliseconds) override {
    m_Interval = milliseconds;
    if (m_Enabled) Arm();  // restarts the countdown
  }
  bool Enabled() const override { return m_Enabled; }
  void Enabled(bool enabled) override {
    if (enabled == m_Enabled) return;
    m_Enabled = enabled;
    if (enabled) {
      Arm();
    } else {
      Disarm();
    }
  }
  // SetTimer counts from now only; its 10 ms granularity dwarfs the difference.
  void EnableCountingFrom(std::chrono::microseconds) override {
    m_Enabled = true;
    Arm();
  }

 private:
  static VOID CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
    const auto found = Timers().find(id);
    if (found == Timers().end()) return;
    SetTimerStandIn& timer = *found->second;
    try {
      timer.m_Tick();
    } catch (...) {
      timer.m_Apartment.ReportError(ToDriverError(std::current_exception()));
    }
  }
  // Thread timers of this (single) apartment thread, by their id.
  static std::map<UINT_PTR, SetTimerStandIn*>& Timers() {
    static std::map<UINT_PTR, SetTimerStandIn*> timers;
    return timers;
  }

  void Arm() {
    Disarm();
    const UINT interval = m_Interval > 0 ? static_cast<UINT>(m_Interval) : USER_TIMER_MINIMUM;
    m_Id = ::SetTimer(nullptr, 0, interval, &SetTimerStandIn::OnTimer);
    if (m_Id != 0) Timers()[m_Id] = this;
  }
  void Disarm() {
    if (m_Id == 0) return;
    ::KillTimer(nullptr, m_Id);
    Timers().erase(m_Id);
    m_Id = 0;
  }

  Apartment& m_Apartment;
  std::function<void()> m_Tick;
  int32_t m_Interval = 0;
  bool m_Enabled = false;
  UINT_PTR m_Id = 0;
};

std::unique_ptr<HelperTimer> SetTimerApartment::CreateTimer(std::function<void()> tick) {
  return std::make_unique<SetTimerStandIn>(*this, std::move(tick));
}

}  // namespace kavrel::bench
