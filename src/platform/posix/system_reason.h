// The operating system's own words for an errno value, for the descriptions of
// platform errors ("... : No such file or directory").
#pragma once

#include <string>

namespace kavrel {

std::string SystemReason(int errorNumber);

}  // namespace kavrel
