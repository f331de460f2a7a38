// Numbers on the wire: upper-case hexadecimal. FormatHex pads to a minimum
// width and never cuts; ParseHex reads a controller reply and gives 0 for
// anything it cannot read, exactly as the controller's peers always have
// (so "ff" reads as 799, not 255, and "1 " as 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel {

// Upper-case hex of the 32-bit two's complement value, left-padded with "0" to
// at least minimumWidth characters; negative values always have 8 digits.
std::string FormatHex(int32_t value, int32_t minimumWidth);

// Digits "0".."9" count 0..9; any other character counts its code minus 55
// (so "A".."F" are 10..15, "G" is 16, "a" is 42), which must lie in 0..255.
// Sums are formed in double; a result beyond 32-bit signed, or an unreadable
// character, gives 0.
int32_t ParseHex(std::string_view text);

// Whether a reply value is a number as the controller writes one: one or more
// upper-case hexadecimal digits within 32-bit signed range. ParseHex reads
// such a text exactly; for anything else it gives 0 (or, for "ff", 799), so
// replies that must carry a number are checked with this first.
bool IsHexNumber(std::string_view text);

// A position as the driver itself writes one with SN: a number IsHexNumber
// accepts, or exactly eight upper-case digits with the high bit set, read as
// the negative 32-bit two's complement value FormatHex gave it (so
// "FFFFFFF6" is -10, the point a backlash overshoot below zero drives to).
// Empty for anything else.
std::optional<int32_t> ParseSignedPosition(std::string_view text);

}  // namespace kavrel
