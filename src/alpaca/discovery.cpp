#include "alpaca/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "alpaca/request_guard.h"
#include "driver/errors.h"

namespace kavrel::alpaca {

namespace {

constexpr std::string_view kDiscoveryPrefix = "alpacadiscovery";
constexpr int kPollMilliseconds = 100;

DriverError SocketFailure(const std::string& what, const std::string& address, int port) {
  return DriverError(errors::kUnexpected, errors::kComponentSource,
                     "Alpaca discovery: cannot " + what + " UDP " + address + ":" +
                         std::to_string(port) + ": " + std::strerror(errno));
}

}  // namespace

std::string DiscoveryReply(std::string_view datagram, int alpacaPort) {
  if (datagram.substr(0, kDiscoveryPrefix.size()) != kDiscoveryPrefix) return "";
  return "{\"AlpacaPort\":" + std::to_string(alpacaPort) + "}";
}

DiscoveryResponder::DiscoveryResponder(const std::string& bindAddress, int udpPort, int alpacaPort)
    : m_AlpacaPort(alpacaPort) {
  // Broadcasts reach only a socket bound to all addresses; a loopback server
  // answers on loopback only. Discovery is IPv4: an IPv6 server is announced
  // through the IPv4 side of the same machine.
  const bool loopback = IsLoopbackAddress(bindAddress);
  std::string address = loopback ? bindAddress : "0.0.0.0";
  if (loopback && bindAddress.find(':') != std::string::npos) address = "127.0.0.1";
  if (address == "localhost") address = "127.0.0.1";
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(udpPort));
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    errno = EINVAL;
    throw SocketFailure("bind", address, udpPort);
  }
  m_Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_Socket < 0) throw SocketFailure("open", address, udpPort);
  const int on = 1;
  setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(m_Socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const DriverError error = SocketFailure("bind", address, udpPort);
    close(m_Socket);
    throw error;
  }
  socklen_t length = sizeof local;
  getsockname(m_Socket, reinterpret_cast<sockaddr*>(&local), &length);
  m_Port = ntohs(local.sin_port);
  m_Thread = std::thread([this] { Run(); });
}

DiscoveryResponder::~DiscoveryResponder() {
  m_Stopping = true;
  if (m_Thread.joinable()) m_Thread.join();
  if (m_Socket >= 0) close(m_Socket);
}

void DiscoveryResponder::Run() {
  char buffer[256];
  while (!m_Stopping) {
    pollfd waiting{m_Socket, POLLIN, 0};
    if (poll(&waiting, 1, kPollMilliseconds) <= 0) continue;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const ssize_t received = recvfrom(m_Socket, buffer, sizeof buffer, 0,
                                      reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (received <= 0) continue;
    const std::string reply =
        DiscoveryReply(std::string_view(buffer, static_cast<size_t>(received)), m_AlpacaPort);
    if (reply.empty()) continue;
    sendto(m_Socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
  }
}

}  // namespace kavrel::alpaca
