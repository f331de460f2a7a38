// One line of wire text for people: the time in milliseconds since a start,
// the direction and the frame, e.g. "   12.345 ms  -> :GM#".
#pragma once

#include <chrono>
#include <string>

#include "platform/tracing_serial.h"

namespace kavrel::cli {

std::string FormatMilliseconds(std::chrono::microseconds elapsed);
std::string FormatWireEvent(const WireEvent& event, std::chrono::microseconds start);

}  // namespace kavrel::cli
