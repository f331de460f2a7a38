#include "platform/posix/stop_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "errors/errors.h"
#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

// Written by the handler, so lock-free and of static storage.
std::atomic<int> g_RequestedSignal{0};
std::atomic<int> g_WakeDescriptor{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe calls: an atomic exchange and write(2).
extern "C" void RecordStopSignal(int signalNumber) {
  int expected = 0;
  g_RequestedSignal.compare_exchange_strong(expected, signalNumber);
  const int wake = g_WakeDescriptor.load();
  if (wake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
  }
}

[[noreturn]] void StopSignalFailure(const std::string& what) {
  throw DriverError(errors::kUnexpected, errors::kComponentSource,
                    "Stop signals: " + what + "; Ctrl-C and SIGTERM could not be caught.");
}

}  // namespace

StopSignals::StopSignals() : m_Wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_Wake < 0) StopSignalFailure("cannot create an eventfd: " + SystemReason(errno));
  int none = -1;
  if (!g_WakeDescriptor.compare_exchange_strong(none, m_Wake)) {
    ::close(m_Wake);
    StopSignalFailure("another instance already holds them in this process");
  }
}

StopSignals::~StopSignals() {
  Disarm();
  g_WakeDescriptor.store(-1);
  ::close(m_Wake);
}

void StopSignals::Arm() {
  if (m_Armed) return;
  g_RequestedSignal.store(0);
  uint64_t pending = 0;
  [[maybe_unused]] const ssize_t drained = ::read(m_Wake, &pending, sizeof pending);
  struct sigaction action {};
  action.sa_handler = RecordStopSignal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls: waits watch the flag or the descriptor.
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, &m_PreviousInterrupt) != 0 ||
      sigaction(SIGTERM, &action, &m_PreviousTerminate) != 0) {
    const int error = errno;
    sigaction(SIGINT, &m_PreviousInterrupt, nullptr);
    StopSignalFailure("cannot install the handler: " + SystemReason(error));
  }
  m_Armed = true;
}

void StopSignals::Disarm() {
  if (!m_Armed) return;
  sigaction(SIGINT, &m_PreviousInterrupt, nullptr);
  sigaction(SIGTERM, &m_PreviousTerminate, nullptr);
  m_Armed = false;
}

std::optional<int> StopSignals::Requested() const {
  const int signalNumber = g_RequestedSignal.load();
  if (!m_Armed || signalNumber == 0) return std::nullopt;
  return signalNumber;
}

void StopSignals::Request(int signalNumber) { RecordStopSignal(signalNumber); }

void StopSignals::Wait() const {
  if (!m_Armed) StopSignalFailure("waited for a stop while not catching one");
  pollfd waitFor{m_Wake, POLLIN, 0};
  while (::poll(&waitFor, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace kavrel
