#include "cpu_load.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace kavrel::bench {

CpuLoad::CpuLoad(int workers) {
  const std::string count = std::to_string(workers);
  // The timeout ends the load even if this process dies without cleaning up.
  const char* arguments[] = {"stress-ng", "--cpu",   count.c_str(), "--timeout",
                             "900s",      "--quiet", nullptr};
  // Its report of being ended early is no news here.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = -1;
  const int error = ::posix_spawnp(&child, "stress-ng", &files, &attributes,
                                   const_cast<char* const*>(arguments), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) {
    throw std::runtime_error(std::string("cannot start stress-ng (") + std::strerror(error) +
                             "); install it from tools/packages/bench.txt (./dev bench does)");
  }
  m_Group = child;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int status = 0;
  if (::waitpid(child, &status, WNOHANG) == child) {
    m_Group = -1;
    throw std::runtime_error("stress-ng ended at once (exit status " +
                             std::to_string(WEXITSTATUS(status)) + ")");
  }
}

CpuLoad::~CpuLoad() {
  if (m_Group <= 0) return;
  ::kill(-m_Group, SIGTERM);
  int status = 0;
  ::waitpid(m_Group, &status, 0);
}

}  // namespace kavrel::bench
