#include "alpaca/discovery.h"

#include "platform/posix/asio/bind_address.h"

namespace kavrel::alpaca {

namespace {

constexpr std::string_view kDiscoveryPrefix = "alpacadiscovery";

}  // namespace

std::string DiscoveryReply(std::string_view datagram, int alpacaPort) {
  if (datagram.substr(0, kDiscoveryPrefix.size()) != kDiscoveryPrefix) return "";
  return "{\"AlpacaPort\":" + std::to_string(alpacaPort) + "}";
}

std::string DiscoveryBindAddress(const std::string& bindAddress) {
  if (!IsLoopbackAddress(bindAddress)) return "0.0.0.0";
  if (bindAddress.find(':') != std::string::npos || bindAddress == "localhost") {
    return "127.0.0.1";
  }
  return bindAddress;
}

}  // namespace kavrel::alpaca
