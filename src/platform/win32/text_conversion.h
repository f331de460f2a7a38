// Conversions between the core's UTF-8 text and the UTF-16 text of the Win32
// and automation APIs, so that any text round-trips through the registry and
// BSTRs unchanged.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::win32 {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace kavrel::win32
