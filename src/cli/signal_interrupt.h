// The kavrel program's interrupt source: the process's stop signals, so a
// command's wait and `kavrel serve` share one set of handlers.
#pragma once

#include "cli/interrupt_source.h"
#include "platform/posix/stop_signals.h"

namespace kavrel::cli {

class SignalInterrupt : public InterruptSource {
 public:
  explicit SignalInterrupt(StopSignals& signals) : m_Signals(signals) {}
  void Arm() override { m_Signals.Arm(); }
  void Disarm() override { m_Signals.Disarm(); }
  std::optional<int> Requested() const override { return m_Signals.Requested(); }

 private:
  StopSignals& m_Signals;
};

}  // namespace kavrel::cli
