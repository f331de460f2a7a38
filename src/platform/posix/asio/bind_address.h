// What the address a server is told to bind to means, for the servers of
// every front end: whether only this machine can reach it, and whether it
// stands for every address.
#pragma once

#include <string_view>

namespace kavrel {

// 127.0.0.0/8, ::1 or "localhost" (in any case).
bool IsLoopbackAddress(std::string_view address);
// "0.0.0.0", "::" or none at all.
bool IsWildcardAddress(std::string_view address);

}  // namespace kavrel
