#include "message_pump.h"

#include <windows.h>

#include <algorithm>

namespace kavrel::testing {
namespace {

void DispatchWaiting() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (;;) {
    DispatchWaiting();
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    // Short slices: `done` may be made true by another thread, which posts nothing.
    const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 10));
    MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_ALLINPUT);
  }
}

void PumpFor(std::chrono::milliseconds duration) {
  PumpUntil([] { return false; }, duration);
}

int PumpQueued() {
  // A marker posted behind what is queued now ends the round.
  constexpr UINT kMarker = WM_APP + 0x3FFF;
  PostThreadMessageW(GetCurrentThreadId(), kMarker, 0, 0);
  int dispatched = 0;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == kMarker) break;
    DispatchMessageW(&message);
    ++dispatched;
  }
  return dispatched;
}

}  // namespace kavrel::testing
