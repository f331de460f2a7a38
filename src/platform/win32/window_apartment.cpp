#include "platform/win32/window_apartment.h"

#include <mmsystem.h>

#include <string>

#include "errors/errors.h"
#include "platform/win32/message_timer.h"
#include "platform/win32/system_message.h"

namespace kavrel::win32 {
namespace {

constexpr UINT kWorkMessage = WM_APP + 1;
constexpr const wchar_t* kWindowClassName = L"KavrelApartmentWindow";

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

[[noreturn]] void FailApartment(const std::string& what, DWORD errorCode) {
  throw DriverError(errors::kUnexpected, errors::kComponentSource,
                    "Cannot " + what + " for the driver's apartment: " + SystemMessage(errorCode));
}

}  // namespace

WindowApartment::WindowApartment() : m_ThreadId(GetCurrentThreadId()) {
  QueryPerformanceFrequency(&m_CounterFrequency);
  const HINSTANCE module = ThisModule();
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &WindowApartment::WindowProcedure;
  windowClass.hInstance = module;
  windowClass.lpszClassName = kWindowClassName;
  // Another apartment of this module may have registered the class already.
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    FailApartment("register the message window class", GetLastError());
  }
  m_Window = CreateWindowExW(0, kWindowClassName, L"Kavrel", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             module, nullptr);
  if (m_Window == nullptr) FailApartment("create the message window", GetLastError());
  SetWindowLongPtrW(m_Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_TimerQueue = CreateTimerQueue();
  if (m_TimerQueue == nullptr) {
    const DWORD error = GetLastError();
    DestroyWindow(m_Window);
    FailApartment("create the timer queue", error);
  }
}

WindowApartment::~WindowApartment() {
  // Timers belong to their owner and are gone by now; waiting here makes sure
  // no timer-queue callback still runs against this window.
  DeleteTimerQueueEx(m_TimerQueue, INVALID_HANDLE_VALUE);
  // Work nobody will run: dropping it breaks the promise of a waiting Invoke.
  MSG message;
  while (PeekMessageW(&message, m_Window, kWorkMessage, kWorkMessage, PM_REMOVE)) {
    delete reinterpret_cast<std::function<void()>*>(message.lParam);
  }
  DestroyWindow(m_Window);
  // Fails while another apartment still has a window of the class; the last
  // one removes it, so an unloaded DLL leaves no class behind.
  UnregisterClassW(kWindowClassName, ThisModule());
}

std::unique_ptr<HelperTimer> WindowApartment::CreateTimer(std::function<void()> tick) {
  const uint32_t timerId = m_NextTimerId++;
  auto timer = std::make_unique<MessageTimer>(*this, timerId, std::move(tick));
  m_Timers[timerId] = timer.get();
  return timer;
}

void WindowApartment::Post(std::function<void()> work) {
  auto* item = new std::function<void()>(std::move(work));
  if (!PostMessageW(m_Window, kWorkMessage, 0, reinterpret_cast<LPARAM>(item))) {
    const DWORD error = GetLastError();
    delete item;
    FailApartment("post work", error);
  }
}

bool WindowApartment::IsApartmentThread() const { return GetCurrentThreadId() == m_ThreadId; }

std::chrono::microseconds WindowApartment::Now() const {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const int64_t seconds = counter.QuadPart / m_CounterFrequency.QuadPart;
  const int64_t rest = counter.QuadPart % m_CounterFrequency.QuadPart;
  return std::chrono::microseconds(seconds * 1'000'000 +
                                   rest * 1'000'000 / m_CounterFrequency.QuadPart);
}

LRESULT CALLBACK WindowApartment::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  auto* apartment = reinterpret_cast<WindowApartment*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (apartment != nullptr) {
    if (message == kWorkMessage) {
      apartment->RunPostedWork(reinterpret_cast<std::function<void()>*>(lParam));
      return 0;
    }
    if (message == kTickMessage) {
      apartment->DeliverTick(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void WindowApartment::RunPostedWork(std::function<void()>* work) {
  std::unique_ptr<std::function<void()>> owned(work);
  try {
    (*owned)();
  } catch (...) {
    ReportError(ToDriverError(std::current_exception()));
  }
}

void WindowApartment::DeliverTick(uint32_t timerId, uint32_t generation) {
  const auto found = m_Timers.find(timerId);
  if (found != m_Timers.end()) found->second->DeliverTick(generation);
}

void WindowApartment::Forget(uint32_t timerId) { m_Timers.erase(timerId); }

void WindowApartment::TimerArmed() {
  if (m_ArmedTimers++ == 0) timeBeginPeriod(1);
}

void WindowApartment::TimerDisarmed() {
  if (--m_ArmedTimers == 0) timeEndPeriod(1);
}

}  // namespace kavrel::win32
