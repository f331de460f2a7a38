// A look at a profile file's text before the TOML parser gets it. The parser
// recurses once per part of a dotted key, so a header of tens of thousands of
// parts exhausts the stack; no profile needs more than a few. The scan counts
// the parts of every key and the nesting of brackets outside strings and
// comments, and refuses a text beyond what the layout could ever use.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

// Parts of one dotted key (drivers."Kavrel.focuser".subkeys."Name" has four)
// and open brackets at once that a profile file may hold; far above the layout.
inline constexpr int kMostKeyParts = 16;
inline constexpr int kMostNesting = 16;

// Fails with a DriverError naming `filePath` and the line when the text nests
// deeper than the limits above.
void PrescanProfileText(std::string_view text, const std::string& filePath);

}  // namespace kavrel
