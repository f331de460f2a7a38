#include "platform/posix/event_loop/event_loop_apartment.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "errors/errors.h"
#include "platform/posix/event_loop/timer_queue.h"
#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

TimerQueue::TimePoint MonotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

[[noreturn]] void LoopFailure(const std::string& what, int error) {
  throw DriverError(errors::kUnexpected, errors::kComponentSource,
                    "Event loop: " + what + ": " + SystemReason(error) + ".");
}

}  // namespace

// Shared by the apartment and its timers, so a timer that outlives its
// apartment is still safe to use and destroy.
struct EventLoopApartment::LoopState {
  LoopState() {
    wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeDescriptor < 0) LoopFailure("cannot create an eventfd", errno);
    timerDescriptor = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timerDescriptor < 0) {
      int error = errno;
      ::close(wakeDescriptor);
      LoopFailure("cannot create a timerfd", error);
    }
  }
  ~LoopState() {
    ::close(wakeDescriptor);
    ::close(timerDescriptor);
  }
  LoopState(const LoopState&) = delete;
  LoopState& operator=(const LoopState&) = delete;

  void Wake() const {
    uint64_t one = 1;
    // A full counter already means "wake up", so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = ::write(wakeDescriptor, &one, sizeof one);
  }
  // Timer changes made on the loop thread are seen before it sleeps again.
  void WakeFromOtherThread() const {
    if (std::this_thread::get_id() != loopThread.load()) Wake();
  }

  int wakeDescriptor = -1;
  int timerDescriptor = -1;
  std::atomic<std::thread::id> loopThread{};
  std::mutex mutex;
  TimerQueue timers;                         // guarded by mutex
  std::deque<std::function<void()>> posted;  // guarded by mutex
  bool stopped = false;                      // guarded by mutex
  bool ran = false;                          // guarded by mutex
  bool ended = false;                        // guarded by mutex
  std::condition_variable endedChanged;
  RealTimeScheduling scheduling;  // guarded by mutex
};

namespace {

class EventLoopTimer : public HelperTimer {
 public:
  EventLoopTimer(std::shared_ptr<EventLoopApartment::LoopState> state, std::function<void()> tick)
      : m_State(std::move(state)) {
    std::lock_guard lock(m_State->mutex);
    m_Id = m_State->timers.Add(std::move(tick));
  }
  ~EventLoopTimer() override {
    std::lock_guard lock(m_State->mutex);
    m_State->timers.Remove(m_Id);
  }
  EventLoopTimer(const EventLoopTimer&) = delete;
  EventLoopTimer& operator=(const EventLoopTimer&) = delete;

  int32_t Interval() const override {
    std::lock_guard lock(m_State->mutex);
    return m_State->timers.Interval(m_Id);
  }
  void Interval(int32_t milliseconds) override {
    {
      std::lock_guard lock(m_State->mutex);
      m_State->timers.Interval(m_Id, milliseconds, MonotonicNow());
    }
    m_State->WakeFromOtherThread();
  }
  bool Enabled() const override {
    std::lock_guard lock(m_State->mutex);
    return m_State->timers.Enabled(m_Id);
  }
  void Enabled(bool enabled) override {
    {
      std::lock_guard lock(m_State->mutex);
      m_State->timers.Enabled(m_Id, enabled, MonotonicNow());
    }
    m_State->WakeFromOtherThread();
  }
  void EnableCountingFrom(std::chrono::microseconds start) override {
    {
      std::lock_guard lock(m_State->mutex);
      m_State->timers.EnableCountingFrom(m_Id, start);
    }
    m_State->WakeFromOtherThread();
  }

 private:
  std::shared_ptr<EventLoopApartment::LoopState> m_State;
  TimerQueue::Id m_Id = 0;
};

}  // namespace

EventLoopApartment::EventLoopApartment() : m_State(std::make_shared<LoopState>()) {}

EventLoopApartment::~EventLoopApartment() {
  Stop();
  if (m_Thread.joinable()) m_Thread.join();
}

void EventLoopApartment::Start() {
  m_Thread = std::thread([this] { Run(); });
}

void EventLoopApartment::Stop() {
  {
    std::lock_guard lock(m_State->mutex);
    m_State->stopped = true;
    // A loop that never ran holds no work; one that runs ends on its own.
    if (!m_State->ran) m_State->ended = true;
    m_State->endedChanged.notify_all();
  }
  m_State->Wake();
}

bool EventLoopApartment::HasEnded() const {
  std::lock_guard lock(m_State->mutex);
  return m_State->ended;
}

void EventLoopApartment::Join() {
  if (IsApartmentThread()) {
    throw DriverError(errors::kUnexpected, errors::kComponentSource,
                      "The event loop cannot wait for its own end.");
  }
  std::unique_lock lock(m_State->mutex);
  m_State->endedChanged.wait(lock, [this] { return m_State->ended; });
}

void EventLoopApartment::Run() {
  {
    std::lock_guard lock(m_State->mutex);
    if (m_State->ran) {
      throw DriverError(errors::kUnexpected, errors::kComponentSource,
                        "The event loop has already run.");
    }
    // Stopped before it ever ran: it has ended already.
    if (m_State->ended) return;
    m_State->ran = true;
  }
  m_State->loopThread = std::this_thread::get_id();
  {
    RealTimeScheduling scheduling = EnterRealTimeScheduling();
    std::lock_guard lock(m_State->mutex);
    m_State->scheduling = std::move(scheduling);
  }
  while (true) {
    {
      std::lock_guard lock(m_State->mutex);
      if (m_State->stopped) break;
    }
    RunOnce();
  }
  {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(m_State->mutex);
      dropped.swap(m_State->posted);
    }
    // Dropped here, before the loop counts as ended: what the work holds may
    // be what the waiters for the end go on to destroy.
  }
  m_State->loopThread = std::thread::id();
  LeaveRealTimeScheduling(Scheduling());
  // Notified under the lock: a thread lent to Run may be destroying the
  // apartment as soon as a joiner sees the end.
  std::lock_guard lock(m_State->mutex);
  m_State->ended = true;
  m_State->endedChanged.notify_all();
}

void EventLoopApartment::RunOnce() {
  LoopState& state = *m_State;
  std::optional<TimerQueue::TimePoint> deadline;
  {
    std::lock_guard lock(state.mutex);
    deadline = state.timers.NextDeadline();
  }
  itimerspec arming{};  // all zero disarms
  if (deadline) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*deadline);
    arming.it_value.tv_sec = seconds.count();
    arming.it_value.tv_nsec = (*deadline - seconds).count();
    if (arming.it_value.tv_sec == 0 && arming.it_value.tv_nsec == 0) arming.it_value.tv_nsec = 1;
  }
  if (::timerfd_settime(state.timerDescriptor, TFD_TIMER_ABSTIME, &arming, nullptr) != 0) {
    LoopFailure("cannot arm the timerfd", errno);
  }

  pollfd waitFor[2] = {{state.wakeDescriptor, POLLIN, 0}, {state.timerDescriptor, POLLIN, 0}};
  if (::poll(waitFor, 2, -1) < 0) {
    if (errno == EINTR) return;
    LoopFailure("poll failed", errno);
  }
  uint64_t count = 0;
  if (waitFor[0].revents & POLLIN) {
    [[maybe_unused]] ssize_t wakes = ::read(state.wakeDescriptor, &count, sizeof count);
  }
  if (waitFor[1].revents & POLLIN) {
    [[maybe_unused]] ssize_t expirations = ::read(state.timerDescriptor, &count, sizeof count);
  }

  auto report = [this] { ReportError(ToDriverError(std::current_exception())); };
  // Only the work queued by now: work that keeps posting more must not starve the timers.
  size_t queued = 0;
  {
    std::lock_guard lock(state.mutex);
    queued = state.posted.size();
  }
  for (; queued > 0; --queued) {
    std::function<void()> work;
    {
      std::lock_guard lock(state.mutex);
      if (state.stopped || state.posted.empty()) break;
      work = std::move(state.posted.front());
      state.posted.pop_front();
    }
    try {
      work();
    } catch (...) {
      report();
    }
  }

  TimerQueue::TimePoint now = MonotonicNow();
  while (true) {
    TimerQueue::Tick tick;
    {
      std::lock_guard lock(state.mutex);
      if (state.stopped) break;
      tick = state.timers.TakeDue(now);
    }
    if (!tick) break;
    try {
      (*tick)();
    } catch (...) {
      report();
    }
  }
}

std::unique_ptr<HelperTimer> EventLoopApartment::CreateTimer(std::function<void()> tick) {
  return std::make_unique<EventLoopTimer>(m_State, std::move(tick));
}

void EventLoopApartment::Post(std::function<void()> work) {
  {
    std::lock_guard lock(m_State->mutex);
    if (m_State->stopped) {
      throw DriverError(errors::kUnexpected, errors::kComponentSource,
                        "The driver's event loop has stopped.");
    }
    m_State->posted.push_back(std::move(work));
  }
  m_State->Wake();
}

bool EventLoopApartment::IsApartmentThread() const {
  return std::this_thread::get_id() == m_State->loopThread.load();
}

RealTimeScheduling EventLoopApartment::Scheduling() const {
  std::lock_guard lock(m_State->mutex);
  return m_State->scheduling;
}

std::chrono::microseconds EventLoopApartment::Now() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(MonotonicNow());
}

}  // namespace kavrel
