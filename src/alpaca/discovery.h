// The Alpaca discovery responder: a UDP socket that answers every datagram
// starting with "alpacadiscovery" with {"AlpacaPort": N}, so that clients on
// the network find the server without being told its address.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace kavrel::alpaca {

class DiscoveryResponder {
 public:
  // Binds at once; fails with a DriverError naming the address and the
  // system's reason.
  DiscoveryResponder(const std::string& bindAddress, int udpPort, int alpacaPort);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // The UDP port actually bound (useful when 0 was asked for).
  int Port() const { return m_Port; }

 private:
  void Run();

  int m_Socket = -1;
  int m_Port = 0;
  int m_AlpacaPort = 0;
  std::atomic<bool> m_Stopping{false};
  std::thread m_Thread;
};

// The reply for a received datagram, or "" when it is no discovery request.
std::string DiscoveryReply(std::string_view datagram, int alpacaPort);

}  // namespace kavrel::alpaca
