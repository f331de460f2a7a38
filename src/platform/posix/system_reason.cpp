#include "platform/posix/system_reason.h"

#include <cstring>

namespace kavrel {

std::string SystemReason(int errorNumber) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not be `buffer`.
  return ::strerror_r(errorNumber, buffer, sizeof buffer);
}

}  // namespace kavrel
