// What a timing-critical thread asks of Linux where the system allows it:
// the SCHED_FIFO policy at a modest priority (so ordinary busy programs do
// not delay its ticks, and it does not crowd out the kernel's own threads),
// its stack locked in memory (no page fault in the middle of a pulse) and a
// timer slack of 1 ns (wake-ups on time, not up to 50 us late; a SCHED_FIFO
// thread has none anyway). Each part
// that is refused is left out quietly; Describe says what the thread got, for
// a front end's trace.
#pragma once

#include <cstddef>
#include <string>

namespace kavrel {

struct RealTimeScheduling {
  bool fifo = false;
  int priority = 0;
  // Why SCHED_FIFO was refused; empty when granted.
  std::string fifoRefusal;
  std::size_t lockedStackBytes = 0;
  // Why the stack is not locked; empty when it is.
  std::string lockRefusal;
  bool lowTimerSlack = false;
  // As the kernel reports it afterwards: real-time threads have none.
  long timerSlackNanoseconds = -1;

  // What to go back to when a lent thread leaves the loop.
  int previousPolicy = 0;
  int previousPriority = 0;
  unsigned long previousTimerSlack = 0;
  const void* lockedStack = nullptr;

  // For example "SCHED_FIFO priority 10, 260 KiB of stack locked, timer slack 0 ns".
  std::string Describe() const;
};

// SCHED_FIFO at this priority is asked for first; where RLIMIT_RTPRIO
// allows less, the limit is taken instead.
inline constexpr int kTimingThreadPriority = 10;

// Applies what it can to the calling thread.
RealTimeScheduling EnterRealTimeScheduling(int priority = kTimingThreadPriority);
// Gives the calling thread back what it had before EnterRealTimeScheduling.
void LeaveRealTimeScheduling(const RealTimeScheduling& entered);

}  // namespace kavrel
