#include "platform/win32/message_timer.h"

#include <algorithm>
#include <string>

#include "errors/errors.h"
#include "platform/win32/system_message.h"
#include "platform/win32/window_apartment.h"

namespace kavrel::win32 {

MessageTimer::MessageTimer(WindowApartment& apartment, uint32_t timerId, std::function<void()> tick)
    : m_Apartment(apartment), m_TimerId(timerId), m_Tick(std::move(tick)) {}

MessageTimer::~MessageTimer() {
  Disarm();
  m_Apartment.Forget(m_TimerId);
}

int32_t MessageTimer::Interval() const { return m_Interval; }

void MessageTimer::Interval(int32_t milliseconds) {
  m_Interval = milliseconds;
  if (m_Enabled) {
    Disarm();
    Arm();
  }
}

bool MessageTimer::Enabled() const { return m_Enabled; }

void MessageTimer::Enabled(bool enabled) {
  if (enabled == m_Enabled) return;
  m_Enabled = enabled;
  if (enabled) {
    try {
      Arm();
    } catch (...) {
      m_Enabled = false;
      throw;
    }
  } else {
    Disarm();
  }
}

void MessageTimer::EnableCountingFrom(std::chrono::microseconds start) {
  // Timer queues count whole milliseconds: the nearest one.
  const auto first = start + std::chrono::milliseconds(m_Interval) - m_Apartment.Now();
  const long long firstDue =
      std::max<long long>(0, std::chrono::round<std::chrono::milliseconds>(first).count());
  if (m_Enabled) Disarm();
  m_Enabled = true;
  try {
    Arm(static_cast<DWORD>(firstDue));
  } catch (...) {
    m_Enabled = false;
    throw;
  }
}

void MessageTimer::DeliverTick(uint32_t generation) {
  if (!m_Enabled || m_Arming == nullptr || generation != m_Generation) return;
  m_Arming->tickQueued = false;
  try {
    m_Tick();
  } catch (...) {
    m_Apartment.ReportError(ToDriverError(std::current_exception()));
  }
  // Without a positive interval the timer ticks whenever the apartment is
  // free: the next tick is queued behind whatever else is waiting.
  if (m_Enabled && m_Arming != nullptr && generation == m_Generation && m_Interval <= 0) {
    OnDue(m_Arming.get(), FALSE);
  }
}

void CALLBACK MessageTimer::OnDue(void* context, BOOLEAN) {
  auto* arming = static_cast<Arming*>(context);
  // One queued tick is enough: a busy apartment gets one Tick when it is
  // free again, not a burst of the ticks it missed.
  if (arming->tickQueued.exchange(true)) return;
  if (!PostMessageW(arming->window, kTickMessage, arming->timerId, arming->generation)) {
    arming->tickQueued = false;
  }
}

void MessageTimer::Arm(std::optional<DWORD> firstDue) {
  auto arming = std::make_unique<Arming>();
  arming->window = m_Apartment.m_Window;
  arming->timerId = m_TimerId;
  arming->generation = ++m_Generation;
  if (m_Interval <= 0) {
    m_Arming = std::move(arming);
    OnDue(m_Arming.get(), FALSE);
    return;
  }
  const auto interval = static_cast<DWORD>(m_Interval);
  if (!CreateTimerQueueTimer(&m_QueueTimer, m_Apartment.m_TimerQueue, &MessageTimer::OnDue,
                             arming.get(), firstDue.value_or(interval), interval,
                             WT_EXECUTEINTIMERTHREAD)) {
    m_QueueTimer = nullptr;
    throw DriverError(errors::kUnexpected, errors::kComponentSource,
                      "Cannot start a timer of " + std::to_string(m_Interval) +
                          " ms: " + SystemMessage(GetLastError()));
  }
  m_Arming = std::move(arming);
  m_Apartment.TimerArmed();
}

void MessageTimer::Disarm() {
  if (m_QueueTimer != nullptr) {
    // Waits for a callback in progress, so m_Arming can go safely.
    DeleteTimerQueueTimer(m_Apartment.m_TimerQueue, m_QueueTimer, INVALID_HANDLE_VALUE);
    m_QueueTimer = nullptr;
    m_Apartment.TimerDisarmed();
  }
  m_Arming.reset();
}

}  // namespace kavrel::win32
