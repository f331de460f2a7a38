// The Focuser's DeviceState: the operational state as one list of Name/Value
// pairs, read in one apartment call — IsMoving, Position where the focuser is
// absolute, and TimeStamp (UTC, ISO 8601). Temperature is absent: the driver
// does not implement it.
#pragma once

#include <chrono>
#include <string>

#include "alpaca/reply.h"
#include "driver/focuser.h"

namespace kavrel::alpaca {

Json DeviceStateValue(Focuser& focuser, std::chrono::system_clock::time_point now);
// "2026-12-24T21:03:07.250Z": milliseconds, UTC.
std::string IsoTimeStamp(std::chrono::system_clock::time_point time);

}  // namespace kavrel::alpaca
