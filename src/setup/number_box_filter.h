// The character filter of the setup form's eight number boxes: each typed
// character either reaches the box unchanged or is dropped. Backspace,
// carriage return, "#" and the digits pass; nothing else does. Text that
// reaches a box other than by typing is not filtered.
#pragma once

#include <optional>

namespace kavrel {

inline constexpr int kBackspaceCode = 8;
inline constexpr int kCarriageReturnCode = 13;

// The code to hand on to the box, or nullopt when the character is dropped.
std::optional<int> FilterNumberBoxCharacter(int characterCode);

}  // namespace kavrel
