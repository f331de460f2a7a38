// The measured round of the INDI halt benchmarks: a move of `device` under
// way, seen by its mover, then a new client's ABORT. What a round measures is
// the time from the abort's send to the halt (":FQ#") at the controller; it
// counts only when the halt arrived there and the new client heard the move
// end Idle and the abort Ok. Each move goes to the other end of the range.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "indi_peer.h"
#include "recorded_controller.h"

namespace kavrel::bench {

class AbortRounds {
 public:
  // `heard`: how long each answer may take before the round is not counted.
  AbortRounds(e2e::RecordedController& controller, std::string device, std::chrono::seconds heard);

  // Links the device through `mover`, the client that moves it in every
  // round: false when its position was not defined within 30 s.
  bool Link(e2e::IndiClient& mover) const;
  // Milliseconds from ABORT to ":FQ#"; none when the round did not go through.
  std::optional<double> Once(e2e::IndiClient& mover, int port);

 private:
  e2e::RecordedController& m_Controller;
  const std::string m_Device;
  const std::chrono::seconds m_Heard;
  bool m_Outward = true;
};

}  // namespace kavrel::bench
