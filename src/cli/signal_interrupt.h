// SIGINT and SIGTERM as an InterruptSource: while armed, the signals only set
// an atomic flag that the waiting command polls; disarmed, they end the
// program as usual. One per process.
#pragma once

#include <csignal>

#include "cli/interrupt_source.h"

namespace kavrel::cli {

class SignalInterrupt : public InterruptSource {
 public:
  void Arm() override;
  void Disarm() override;
  std::optional<int> Requested() const override;

 private:
  bool m_Armed = false;
  struct sigaction m_PreviousInterrupt {};
  struct sigaction m_PreviousTerminate {};
};

}  // namespace kavrel::cli
