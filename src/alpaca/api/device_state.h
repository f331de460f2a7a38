// The Focuser's DeviceState: the operational state as one list of Name/Value
// pairs, read in one apartment call — IsMoving, Position where the focuser is
// absolute, and TimeStamp (UTC, ISO 8601). Temperature is absent: the driver
// does not implement it. The list is a best effort, as ASCOM asks: a value
// that cannot be read is left out, and its error goes to `unknown` instead of
// to the client.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "alpaca/api/reply.h"
#include "driver/focuser.h"

namespace kavrel::alpaca {

Json DeviceStateValue(Focuser& focuser, std::chrono::system_clock::time_point now,
                      const std::function<void(const DriverError&)>& unknown);
// "2026-12-24T21:03:07.2500000Z": UTC in units of 100 ns, the form of the
// ASCOM examples.
std::string IsoTimeStamp(std::chrono::system_clock::time_point time);

}  // namespace kavrel::alpaca
