// The Alpaca discovery answer: every datagram starting with
// "alpacadiscovery" gets {"AlpacaPort": N}, so that clients on the network
// find the server without being told its address. The responder that
// receives and sends them runs on the HTTP event loop
// (http/discovery_responder.h).
#pragma once

#include <string>
#include <string_view>

namespace kavrel::alpaca {

// The reply for a received datagram, or "" when it is no discovery request.
std::string DiscoveryReply(std::string_view datagram, int alpacaPort);

// The IPv4 address the responder binds for a server bound to `bindAddress`:
// broadcasts reach only a socket bound to all addresses, so a server beyond
// loopback answers on 0.0.0.0; a loopback server answers on loopback only.
// Discovery is IPv4: an IPv6 server is announced through the IPv4 side of
// the same machine.
std::string DiscoveryBindAddress(const std::string& bindAddress);

}  // namespace kavrel::alpaca
