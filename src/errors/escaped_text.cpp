/*
 * Copies text byte by byte, replacing what may not be shown as it is with a hex escape.
 */
#include "errors/escaped_text.h"

#include <cstdio>

namespace kavrel {

std::string EscapedText(std::string_view text, std::string_view alsoEscaped) {
  std::string shown;
  shown.reserve(text.size());
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    // The backslash is escaped too, as \x5C, so input that spells out \x41 cannot pass for an
    // escaped byte.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\' &&
        alsoEscaped.find(character) == std::string_view::npos) {
      shown += character;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

}  // namespace kavrel
