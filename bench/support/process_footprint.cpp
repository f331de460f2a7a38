/*
 * Reads two labelled lines from a Linux process's status file, leaving -1 when the file cannot be
 * opened.
 */
#include "process_footprint.h"

#include <fstream>
#include <string>

namespace kavrel::bench {

ProcessFootprint FootprintOf(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  ProcessFootprint footprint;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) footprint.threads = std::stol(line.substr(8));
    // std::stol skips the padding and stops before the unit.
    if (line.rfind("VmRSS:", 0) == 0) footprint.residentKilobytes = std::stol(line.substr(6));
  }
  return footprint;
}

}  // namespace kavrel::bench
