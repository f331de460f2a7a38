#include "setup/number_box_filter.h"

namespace kavrel {

std::optional<int> FilterNumberBoxCharacter(int characterCode) {
  constexpr int kHashCode = 35;
  const bool isDigit = characterCode >= '0' && characterCode <= '9';
  if (isDigit || characterCode == kBackspaceCode || characterCode == kCarriageReturnCode ||
      characterCode == kHashCode) {
    return characterCode;
  }
  return std::nullopt;
}

}  // namespace kavrel
