// SIGINT and SIGTERM as an InterruptSource: while armed, the signals only set
// an atomic flag that the waiting command polls and make an eventfd readable,
// which ends a serial receive that is waiting for a reply (see PosixSerial);
// disarmed, they end the program as usual. One per process.
#pragma once

#include <csignal>

#include "cli/interrupt_source.h"

namespace kavrel::cli {

class SignalInterrupt : public InterruptSource {
 public:
  SignalInterrupt();
  ~SignalInterrupt() override;
  SignalInterrupt(const SignalInterrupt&) = delete;
  SignalInterrupt& operator=(const SignalInterrupt&) = delete;

  // Readable from the first signal after Arm until the next Arm.
  int WakeDescriptor() const { return m_Wake; }
  void Arm() override;
  void Disarm() override;
  std::optional<int> Requested() const override;

 private:
  int m_Wake = -1;
  bool m_Armed = false;
  struct sigaction m_PreviousInterrupt {};
  struct sigaction m_PreviousTerminate {};
};

}  // namespace kavrel::cli
