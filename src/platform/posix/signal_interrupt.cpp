#include "platform/posix/signal_interrupt.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kavrel::cli {
namespace {

// Written by the handler, so lock-free and of static storage.
std::atomic<int> g_RequestedSignal{0};
std::atomic<int> g_WakeDescriptor{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe calls: an atomic exchange and write(2).
extern "C" void RecordSignal(int signalNumber) {
  int expected = 0;
  g_RequestedSignal.compare_exchange_strong(expected, signalNumber);
  const int wake = g_WakeDescriptor.load();
  if (wake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
  }
}

}  // namespace

SignalInterrupt::SignalInterrupt() : m_Wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_Wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  g_WakeDescriptor.store(m_Wake);
}

SignalInterrupt::~SignalInterrupt() {
  Disarm();
  g_WakeDescriptor.store(-1);
  ::close(m_Wake);
}

void SignalInterrupt::Arm() {
  if (m_Armed) return;
  g_RequestedSignal.store(0);
  uint64_t pending = 0;
  [[maybe_unused]] const ssize_t drained = ::read(m_Wake, &pending, sizeof pending);
  struct sigaction action {};
  action.sa_handler = RecordSignal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls: waits watch the flag or the eventfd.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &m_PreviousInterrupt);
  sigaction(SIGTERM, &action, &m_PreviousTerminate);
  m_Armed = true;
}

void SignalInterrupt::Disarm() {
  if (!m_Armed) return;
  sigaction(SIGINT, &m_PreviousInterrupt, nullptr);
  sigaction(SIGTERM, &m_PreviousTerminate, nullptr);
  m_Armed = false;
}

std::optional<int> SignalInterrupt::Requested() const {
  const int signalNumber = g_RequestedSignal.load();
  if (!m_Armed || signalNumber == 0) return std::nullopt;
  return signalNumber;
}

}  // namespace kavrel::cli
