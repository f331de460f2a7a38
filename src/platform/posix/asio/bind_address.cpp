#include "platform/posix/asio/bind_address.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <string>

namespace kavrel {

bool IsLoopbackAddress(std::string_view address) {
  const std::string text(address);
  unsigned char buffer[16] = {};
  if (inet_pton(AF_INET, text.c_str(), buffer) == 1) return buffer[0] == 127;
  if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) {
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(buffer, buffer + 16, kLoopback);
  }
  constexpr std::string_view kLocalhost = "localhost";
  return address.size() == kLocalhost.size() &&
         ::strncasecmp(address.data(), kLocalhost.data(), kLocalhost.size()) == 0;
}

bool IsWildcardAddress(std::string_view address) {
  return address == "0.0.0.0" || address == "::" || address.empty();
}

}  // namespace kavrel
