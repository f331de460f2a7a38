#include "cli/signal_interrupt.h"

#include <atomic>

namespace kavrel::cli {
namespace {

// Written by the handler, so lock-free and of static storage.
std::atomic<int> g_RequestedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RecordSignal(int signalNumber) {
  int expected = 0;
  g_RequestedSignal.compare_exchange_strong(expected, signalNumber);
}

}  // namespace

void SignalInterrupt::Arm() {
  if (m_Armed) return;
  g_RequestedSignal.store(0);
  struct sigaction action {};
  action.sa_handler = RecordSignal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls: the wait polls the flag anyway.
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
