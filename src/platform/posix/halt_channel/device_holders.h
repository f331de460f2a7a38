// Which processes hold a device open, as /proc tells: every process whose
// file descriptors this user may read (all of them for root), so that a
// refused open can name the program in the way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kavrel {

struct DeviceHolder {
  pid_t pid = 0;
  uid_t uid = 0;
  std::string name;  // /proc/PID/comm; empty when it cannot be read
};

// Processes other than this one with `canonicalDevice` open, by pid; `proc`
// is where the process table is mounted.
std::vector<DeviceHolder> FindDeviceHolders(const std::string& canonicalDevice,
                                            const std::string& proc = "/proc");

}  // namespace kavrel
