// Pumping the thread's messages the way a client of an apartment-threaded
// object does while it waits: timer ticks and posted work run only then.
#pragma once

#include <chrono>
#include <functional>

namespace kavrel::testing {

// Dispatches messages until `done` is true; false when `limit` passed first.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Dispatches messages for `duration`.
void PumpFor(std::chrono::milliseconds duration);
// Dispatches the messages already queued, and nothing that arrives later.
int PumpQueued();

}  // namespace kavrel::testing
