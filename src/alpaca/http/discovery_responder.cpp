#include "alpaca/http/discovery_responder.h"

#include "alpaca/discovery.h"
#include "errors/errors.h"

namespace kavrel::alpaca {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

DriverError SocketFailure(const std::string& what, const std::string& address, int port,
                          const boost::system::error_code& error) {
  return DriverError(errors::kUnexpected, errors::kComponentSource,
                     "Alpaca discovery: cannot " + what + " UDP " + address + ":" +
                         std::to_string(port) + ": " + error.message());
}

}  // namespace

DiscoveryResponder::DiscoveryResponder(asio::io_context& io, const std::string& bindAddress,
                                       int udpPort, int alpacaPort)
    : m_Socket(io), m_AlpacaPort(alpacaPort) {
  const std::string address = DiscoveryBindAddress(bindAddress);
  boost::system::error_code error;
  const asio::ip::address_v4 local = asio::ip::make_address_v4(address, error);
  if (error) throw SocketFailure("bind", address, udpPort, error);
  const udp::endpoint endpoint(local, static_cast<unsigned short>(udpPort));
  if (m_Socket.open(udp::v4(), error)) throw SocketFailure("open", address, udpPort, error);
  m_Socket.set_option(asio::socket_base::reuse_address(true), error);
  if (m_Socket.bind(endpoint, error)) throw SocketFailure("bind", address, udpPort, error);
  m_Port = m_Socket.local_endpoint(error).port();
}

void DiscoveryResponder::Receive() {
  m_Socket.async_receive_from(
      asio::buffer(m_Buffer), m_Peer, [this](boost::system::error_code error, size_t received) {
        if (error == asio::error::operation_aborted) return;
        if (error) return Receive();  // an ICMP error from an earlier reply, say
        m_Reply = DiscoveryReply(std::string_view(m_Buffer.data(), received), m_AlpacaPort);
        if (m_Reply.empty()) return Receive();
        // One reply at a time: the next datagram is read once this one is sent.
        m_Socket.async_send_to(asio::buffer(m_Reply), m_Peer,
                               [this](boost::system::error_code, size_t) { Receive(); });
      });
}

}  // namespace kavrel::alpaca
