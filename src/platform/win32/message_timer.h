// A HelperTimer of a WindowApartment. While enabled, a periodic timer-queue
// timer posts a tick message to the apartment's window at each due time
// (millisecond accuracy, unlike SetTimer's 10 ms clamp); the Tick then runs
// on the apartment thread. At most one tick message is queued at a time, and
// every arming has its own generation, so a message that was already queued
// when the timer was disabled or re-armed is dropped. With an interval of 0
// or less the timer ticks whenever the apartment is free, as the core
// expects. A timer must be destroyed before its apartment.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/helper_timer.h"

namespace kavrel::win32 {

// Posted by a MessageTimer to its apartment window: wParam timer id, lParam generation.
inline constexpr UINT kTickMessage = WM_APP + 2;

class WindowApartment;

class MessageTimer final : public HelperTimer {
 public:
  MessageTimer(WindowApartment& apartment, uint32_t timerId, std::function<void()> tick);
  ~MessageTimer() override;
  MessageTimer(const MessageTimer&) = delete;
  MessageTimer& operator=(const MessageTimer&) = delete;

  int32_t Interval() const override;
  void Interval(int32_t milliseconds) override;
  bool Enabled() const override;
  void Enabled(bool enabled) override;
  void EnableCountingFrom(std::chrono::microseconds start) override;

  // Called on the apartment thread for a tick message of `generation`.
  void DeliverTick(uint32_t generation);

 private:
  // What the timer-queue thread needs to post a tick; lives until the
  // queue timer is deleted.
  struct Arming {
    HWND window = nullptr;
    uint32_t timerId = 0;
    uint32_t generation = 0;
    std::atomic<bool> tickQueued = false;
  };

  static void CALLBACK OnDue(void* context, BOOLEAN timerOrWaitFired);
  // The first tick comes `firstDue` ms from now (the interval when not given).
  void Arm(std::optional<DWORD> firstDue = std::nullopt);
  void Disarm();

  WindowApartment& m_Apartment;
  const uint32_t m_TimerId;
  std::function<void()> m_Tick;
  int32_t m_Interval = 0;
  bool m_Enabled = false;
  uint32_t m_Generation = 0;
  HANDLE m_QueueTimer = nullptr;
  std::unique_ptr<Arming> m_Arming;
};

}  // namespace kavrel::win32
