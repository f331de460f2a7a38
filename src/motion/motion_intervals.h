// The motion timers' intervals, in milliseconds: how often a moving focuser
// is asked whether it still runs, and how long it rests between the two legs
// of a backlash move.
#pragma once

#include <cstdint>

namespace kavrel::motion {

inline constexpr int32_t kPollInterval = 500;
inline constexpr int32_t kBacklashPause = 1000;

}  // namespace kavrel::motion
