// SIGINT and SIGTERM for the whole process, in one place: every wait that
// must end cleanly on Ctrl-C or a service stop (a command waiting for a move,
// `kavrel serve` waiting to be stopped) uses this one set of handlers.
// While armed, a signal only records its number and makes a descriptor
// readable, whatever thread it landed on; disarmed, the handling found at
// arming is back, so a signal elsewhere still ends the program at once.
// One instance per process at a time: the handler has one place to write.
// It is also the kavrel commands' interrupt source: a command arms it only
// around the part that must end cleanly, such as the wait for a move.
#pragma once

#include <csignal>
#include <optional>

namespace kavrel {

class StopSignals {
 public:
  // Throws DriverError when the system refuses the descriptor, or when
  // another instance exists: a stop that cannot be caught must not pass
  // for one that can.
  StopSignals();
  // Disarms first.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Forgets any earlier request and catches the signals from now on.
  // Arming an armed instance changes nothing.
  void Arm();
  void Disarm();
  bool Armed() const { return m_Armed; }
  // The number of the first signal since Arm, if any.
  std::optional<int> Requested() const;
  // Readable from the first signal after Arm until the next Arm: a serial
  // receive that watches it ends at once instead of waiting out a silent
  // controller.
  int WakeDescriptor() const { return m_Wake; }
  // Blocks until a signal arrives; the instance must be armed.
  void Wait() const;
  // Records `signalNumber` as if it had arrived: a stop the program asks of
  // itself (and of its tests) goes the same way as Ctrl-C.
  void Request(int signalNumber);

 private:
  int m_Wake = -1;
  bool m_Armed = false;
  struct sigaction m_PreviousInterrupt {};
  struct sigaction m_PreviousTerminate {};
};

// Arms for the life of a scope, and disarms at its end only if it armed.
class ArmedStopSignals {
 public:
  explicit ArmedStopSignals(StopSignals& signals) : m_Signals(signals), m_Armed(!signals.Armed()) {
    if (m_Armed) m_Signals.Arm();
  }
  ~ArmedStopSignals() {
    if (m_Armed) m_Signals.Disarm();
  }
  ArmedStopSignals(const ArmedStopSignals&) = delete;
  ArmedStopSignals& operator=(const ArmedStopSignals&) = delete;

 private:
  StopSignals& m_Signals;
  bool m_Armed = false;
};

// The exit status of a program ended by `signalNumber`, as shells report it.
inline int InterruptedExitCode(int signalNumber) { return 128 + signalNumber; }

}  // namespace kavrel
