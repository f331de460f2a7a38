// The termios speed constant (Bxxxx) for a bit rate. Only the rates termios
// names can be set; any other rate is refused rather than rounded.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

namespace kavrel {

std::optional<speed_t> TermiosSpeed(int32_t bitsPerSecond);

}  // namespace kavrel
