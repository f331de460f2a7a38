// SIGINT and SIGTERM as the end of `kavrel serve`: while one of these stands,
// the signals only write a byte to a pipe, and Wait returns once one came,
// whatever thread the signal landed on. One per process at a time.
#pragma once

#include <csignal>

namespace kavrel::cli {

class StopSignals {
 public:
  StopSignals();
  // Restores the handlers found at construction.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks until SIGINT or SIGTERM arrives.
  void Wait();
  // Readable from the first signal on, and it stays so: a serial receive that
  // watches it ends at once instead of waiting out a silent controller.
  int StoppedDescriptor() const { return m_Stopped; }

 private:
  struct sigaction m_PreviousInterrupt {};
  struct sigaction m_PreviousTerminate {};
  int m_Stopped = -1;
};

}  // namespace kavrel::cli
