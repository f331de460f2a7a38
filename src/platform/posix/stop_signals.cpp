#include "platform/posix/stop_signals.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kavrel::cli {
namespace {

// The handler only writes to this pipe and eventfd: a write is async-signal-safe.
int g_StopPipe[2] = {-1, -1};
int g_Stopped = -1;

extern "C" void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(g_StopPipe[1], &byte, 1);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t marked = write(g_Stopped, &one, sizeof one);
}

}  // namespace

StopSignals::StopSignals() : m_Stopped(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  g_Stopped = m_Stopped;
  if (pipe2(g_StopPipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &m_PreviousInterrupt);
  sigaction(SIGTERM, &action, &m_PreviousTerminate);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &m_PreviousInterrupt, nullptr);
  sigaction(SIGTERM, &m_PreviousTerminate, nullptr);
  close(g_StopPipe[0]);
  close(g_StopPipe[1]);
  g_StopPipe[0] = g_StopPipe[1] = -1;
  g_Stopped = -1;
  if (m_Stopped >= 0) close(m_Stopped);
}

void StopSignals::Wait() {
  char byte = 0;
  while (read(g_StopPipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace kavrel::cli
