// The frames the driver sent, in order, from the server's wire record: what
// the end-to-end tests look through for a halt after a go.
#pragma once

#include <string>
#include <vector>

#include "platform/tracing_serial.h"

namespace kavrel::e2e {

inline std::vector<std::string> SentFrames(const WireRecorder& wire) {
  std::vector<std::string> sent;
  for (const WireEvent& event : wire.Events()) {
    if (event.direction == WireEvent::Direction::Sent) sent.push_back(event.text);
  }
  return sent;
}

}  // namespace kavrel::e2e
