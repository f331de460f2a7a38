// How long the driver waits for the controller, and how long a caller waits
// for the driver's apartment: one receive timeout and a second more, so that
// a call whose own transaction timed out reports that rather than "did not
// answer". Written once here so the two cannot drift apart.
#pragma once

#include <chrono>
#include <cstdint>

namespace kavrel {

inline constexpr int32_t kReceiveTimeoutSeconds = 10;
inline constexpr std::chrono::seconds kCallLimit{kReceiveTimeoutSeconds + 1};

}  // namespace kavrel
