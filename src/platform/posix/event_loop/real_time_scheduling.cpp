#include "platform/posix/event_loop/real_time_scheduling.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

// What the loop's stack may grow to in a transaction or tick, with room to
// spare; small enough for the usual 8 MiB RLIMIT_MEMLOCK of an ordinary user.
constexpr std::size_t kLockedStackBytes = 256 * 1024;

// SCHED_FIFO at `priority`, or at what RLIMIT_RTPRIO grants when less.
bool EnterFifo(int priority, RealTimeScheduling& result) {
  sched_param parameter{};
  parameter.sched_priority = priority;
  int error = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &parameter);
  rlimit limit{};
  const bool limitKnown = ::getrlimit(RLIMIT_RTPRIO, &limit) == 0;
  if (error == EPERM) {
    if (limitKnown && limit.rlim_cur > 0 && limit.rlim_cur < static_cast<rlim_t>(priority)) {
      parameter.sched_priority = static_cast<int>(limit.rlim_cur);
      error = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &parameter);
    }
  }
  if (error != 0) {
    result.fifoRefusal = error == EPERM && limitKnown ? "not permitted (RLIMIT_RTPRIO is " +
                                                            std::to_string(limit.rlim_cur) + ")"
                                                      : SystemReason(error);
    return false;
  }
  result.priority = parameter.sched_priority;
  return true;
}

// Locks the part of the calling thread's stack below the current frame that
// it is likely to use; mlock also brings those pages in.
std::size_t LockStack(std::string& refusal, const void*& locked) {
  refusal = "its extent is unknown";
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return 0;
  void* stackLow = nullptr;
  std::size_t stackSize = 0;
  const bool known = ::pthread_attr_getstack(&attributes, &stackLow, &stackSize) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!known) return 0;
  volatile char here = 0;
  const auto top = reinterpret_cast<std::uintptr_t>(&here);
  const auto low = reinterpret_cast<std::uintptr_t>(stackLow);
  // Keep a guard's worth of pages away from the bottom of the stack.
  const std::uintptr_t floor = low + 64 * 1024;
  if (top <= floor) return 0;
  const std::uintptr_t bottom =
      std::max(floor, top - std::min<std::uintptr_t>(top, kLockedStackBytes));
  const std::uintptr_t pageMask = ~static_cast<std::uintptr_t>(4095);
  const std::uintptr_t start = bottom & pageMask;
  const std::uintptr_t end = (top + 4095) & pageMask;
  if (::mlock(reinterpret_cast<void*>(start), end - start) != 0) {
    refusal = SystemReason(errno);
    return 0;
  }
  refusal.clear();
  locked = reinterpret_cast<const void*>(start);
  return end - start;
}

}  // namespace

std::string RealTimeScheduling::Describe() const {
  std::string text = fifo ? "SCHED_FIFO priority " + std::to_string(priority)
                          : "normal scheduling (SCHED_FIFO " + fifoRefusal + ")";
  text += lockedStackBytes > 0
              ? ", " + std::to_string(lockedStackBytes / 1024) + " KiB of stack locked"
              : ", stack not locked (" + lockRefusal + ")";
  text += lowTimerSlack ? ", timer slack " + std::to_string(timerSlackNanoseconds) + " ns"
                        : ", default timer slack";
  return text;
}

RealTimeScheduling EnterRealTimeScheduling(int priority) {
  RealTimeScheduling result;
  sched_param previous{};
  ::pthread_getschedparam(::pthread_self(), &result.previousPolicy, &previous);
  result.previousPriority = previous.sched_priority;
  const int slack = ::prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
  result.previousTimerSlack = slack > 0 ? static_cast<unsigned long>(slack) : 50'000UL;
  result.fifo = EnterFifo(priority, result);
  result.lockedStackBytes = LockStack(result.lockRefusal, result.lockedStack);
  result.lowTimerSlack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  result.timerSlackNanoseconds = ::prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
  return result;
}

void LeaveRealTimeScheduling(const RealTimeScheduling& entered) {
  if (entered.fifo) {
    sched_param previous{};
    previous.sched_priority = entered.previousPriority;
    ::pthread_setschedparam(::pthread_self(), entered.previousPolicy, &previous);
  }
  if (entered.lockedStackBytes > 0) ::munlock(entered.lockedStack, entered.lockedStackBytes);
  if (entered.lowTimerSlack) ::prctl(PR_SET_TIMERSLACK, entered.previousTimerSlack, 0UL, 0UL, 0UL);
}

}  // namespace kavrel
