// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// beyond U+10FFFF). A TOML file can hold only such text, so the profile store
// checks values and names before it writes them.
#pragma once

#include <string_view>

namespace kavrel {

bool IsValidUtf8(std::string_view text);

}  // namespace kavrel
