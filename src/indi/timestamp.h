// INDI timestamps: UTC as YYYY-MM-DDTHH:MM:SS.S, the form the protocol uses
// (no zone suffix: INDI times are always UTC), to a tenth of a second so that
// updates within one second keep their order for a client.
#pragma once

#include <chrono>
#include <string>

namespace kavrel::indi {

std::string IndiTimestamp(std::chrono::system_clock::time_point time);

}  // namespace kavrel::indi
