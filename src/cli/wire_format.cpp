#include "cli/wire_format.h"

#include <cstdio>

namespace kavrel::cli {

std::string FormatMilliseconds(std::chrono::microseconds elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%10.3f ms", static_cast<double>(elapsed.count()) / 1000.0);
  return text;
}

std::string FormatWireEvent(const WireEvent& event, std::chrono::microseconds start) {
  const char* arrow = event.direction == WireEvent::Direction::Sent ? "->" : "<-";
  std::string line = FormatMilliseconds(event.time - start) + "  " + arrow + " " + event.text;
  if (!event.failure.empty()) {
    if (!event.text.empty()) line += " ";
    line += "(failed: " + event.failure + ")";
  }
  return line;
}

}  // namespace kavrel::cli
