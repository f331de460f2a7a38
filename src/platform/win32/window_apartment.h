// The apartment of a Windows COM object: the thread that creates it. Work
// posted from other threads and timer Ticks arrive as messages to a hidden
// message-only window, so they run on that thread whenever its owner pumps
// messages, one at a time and never inside a member call. While a timer is
// armed the system timer resolution is raised to 1 ms (timeBeginPeriod), so
// ticks of a timer-queue timer come within about a millisecond of their time.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/apartment.h"

namespace kavrel::win32 {

class MessageTimer;

class WindowApartment final : public OwnerThreadApartment {
 public:
  // Binds the apartment to the calling thread.
  WindowApartment();
  ~WindowApartment() override;
  WindowApartment(const WindowApartment&) = delete;
  WindowApartment& operator=(const WindowApartment&) = delete;

  std::unique_ptr<HelperTimer> CreateTimer(std::function<void()> tick) override;
  void Post(std::function<void()> work) override;
  bool IsApartmentThread() const override;
  std::chrono::microseconds Now() const override;

 private:
  friend class MessageTimer;

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void RunPostedWork(std::function<void()>* work);
  void DeliverTick(uint32_t timerId, uint32_t generation);
  void Forget(uint32_t timerId);
  void TimerArmed();
  void TimerDisarmed();

  HWND m_Window = nullptr;
  DWORD m_ThreadId = 0;
  HANDLE m_TimerQueue = nullptr;
  LARGE_INTEGER m_CounterFrequency{};
  std::map<uint32_t, MessageTimer*> m_Timers;
  uint32_t m_NextTimerId = 1;
  int m_ArmedTimers = 0;
};

}  // namespace kavrel::win32
