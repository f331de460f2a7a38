// INDI timestamps: UTC as YYYY-MM-DDTHH:MM:SS, the form the protocol uses
// (no zone suffix: INDI times are always UTC).
#pragma once

#include <chrono>
#include <string>

namespace kavrel::indi {

std::string IndiTimestamp(std::chrono::system_clock::time_point time);

}  // namespace kavrel::indi
