// The logo of the setup form opens the ASCOM standards web site through the
// system shell. The shell answers with a number; results 1 to 32 mean that no
// program could open the address, and the user is told that a web browser
// seems to be missing. Kept here, free of any window, so the rule is tested
// on every platform.
#pragma once

#include <cstdint>

namespace kavrel {

inline constexpr const char* kStandardsSiteAddress = "https://ascom-standards.org/";
inline constexpr const char* kOpenVerb = "Open";
inline constexpr const char* kNoBrowserMessage =
    "It doesn't appear that you have a web browser installed on your system.";
inline constexpr const char* kNoBrowserTitle = "Kavrel Focuser Driver";

// True when the shell's result for opening the site calls for kNoBrowserMessage.
constexpr bool ShowsNoBrowserMessage(std::intptr_t shellResult) {
  return shellResult >= 1 && shellResult <= 32;
}

}  // namespace kavrel
