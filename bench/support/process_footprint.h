// How many threads a process runs and how much memory it holds resident, as
// /proc has them; -1 where /proc did not say.
#pragma once

#include <sys/types.h>

namespace kavrel::bench {

struct ProcessFootprint {
  long threads = -1;
  long residentKilobytes = -1;
};

ProcessFootprint FootprintOf(pid_t process);

}  // namespace kavrel::bench
