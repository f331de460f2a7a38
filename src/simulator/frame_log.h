// One line of a simulated controller's wire log: a frame it received or a
// reply it sent, with the time on the clock the model runs on.
#pragma once

#include <chrono>
#include <string>

namespace kavrel {

enum class FrameDirection {
  kReceived,  // from the driver to the controller
  kSent,      // a reply from the controller
};

struct FrameLogEntry {
  std::chrono::microseconds time{0};
  FrameDirection direction = FrameDirection::kReceived;
  // The whole frame (":GP#") or reply ("4E20#").
  std::string frame;
  // False for a received frame the controller did not understand and ignored.
  bool understood = true;
};

}  // namespace kavrel
