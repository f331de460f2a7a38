// How long a timed move runs in all, from the settings the link loads: one
// millisecond per step, and against the final direction with backlash on,
// B more, the 1000 ms pause and B back. Only for the progress bar: nothing
// waits for this figure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/helper_profile.h"

namespace kavrel::cli {

// Nothing when a setting it needs does not convert (the link then fails).
std::optional<std::chrono::milliseconds> TimedMoveLength(int32_t steps, HelperProfile& profile);

}  // namespace kavrel::cli
