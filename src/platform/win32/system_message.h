// The system's own text for a Win32 error code, for error descriptions a
// user can act on ("Access is denied.", "The system cannot find the file
// specified.").
#pragma once

#include <cstdint>
#include <string>

namespace kavrel::win32 {

// Text of `errorCode` (a GetLastError or LSTATUS value), without the trailing
// line break; "system error N" when the system has no text for it.
std::string SystemMessage(uint32_t errorCode);

}  // namespace kavrel::win32
