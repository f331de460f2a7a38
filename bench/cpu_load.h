// Every core busy while it lives: stress-ng --cpu N (Debian's stress-ng), in
// a process group of its own so that the whole group is ended with it. The
// benchmarks measure the driver's timing under it, as on a telescope's
// computer that captures, solves and guides at the same time.
#pragma once

#include <sys/types.h>

namespace kavrel::bench {

class CpuLoad {
 public:
  // Starts `workers` CPU workers and gives them a moment to get going.
  // Throws when stress-ng cannot be started (it says how to install it).
  explicit CpuLoad(int workers);
  // Ends the workers and waits for them.
  ~CpuLoad();
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  pid_t m_Group = -1;
};

}  // namespace kavrel::bench
