// This host's name and the addresses of its network interfaces, for the
// serve start line when the server listens on every address: the places a
// browser on the network can open.
#pragma once

#include <string>
#include <vector>

namespace kavrel {

// Empty when the system gives none.
std::string HostName();
// IPv4 (or, with `ipv6`, IPv6) addresses of the interfaces that are up, loopback
// last; IPv6 link-local addresses are left out (a browser needs a zone for them).
std::vector<std::string> HostAddresses(bool ipv6);

}  // namespace kavrel
