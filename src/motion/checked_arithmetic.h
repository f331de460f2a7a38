// Conversions of motion arithmetic to 32-bit signed numbers that raise an
// overflow error instead of wrapping: a wrapped overshoot point or pulse
// length would drive the motor somewhere nobody asked for.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrel {

// Rounds to nearest, halves to even; fails with errors::Overflow(what) when
// the value has no 32-bit signed form.
int32_t ToInt32Checked(double value, std::string_view what);

}  // namespace kavrel
