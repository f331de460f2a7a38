// The Alpaca discovery responder on the HTTP event loop: one UDP socket,
// one receive outstanding, each discovery datagram answered from the loop's
// thread as it arrives (no thread, no polling of its own).
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string>

namespace kavrel::alpaca {

class DiscoveryResponder {
 public:
  // Binds at once; fails with a DriverError naming the address and the
  // system's reason. Destroy it on the loop's thread or once the loop ended.
  DiscoveryResponder(boost::asio::io_context& io, const std::string& bindAddress, int udpPort,
                     int alpacaPort);
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Starts receiving, before the loop runs.
  void Start() { Receive(); }
  // The UDP port actually bound (useful when 0 was asked for).
  int Port() const { return m_Port; }

 private:
  void Receive();

  boost::asio::ip::udp::socket m_Socket;
  boost::asio::ip::udp::endpoint m_Peer;
  std::array<char, 256> m_Buffer{};
  std::string m_Reply;
  int m_Port = 0;
  int m_AlpacaPort = 0;
};

}  // namespace kavrel::alpaca
