// How `kavrel serve` runs the Alpaca server: where it listens, whether it
// answers discovery, and the limits that keep a busy or hostile network from
// exhausting it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::alpaca {

inline constexpr int kDefaultAlpacaPort = 11111;
inline constexpr int kDiscoveryPort = 32227;

struct AlpacaOptions {
  std::string bindAddress = "127.0.0.1";
  int port = kDefaultAlpacaPort;  // 0 picks a free port (tests)
  // Unset: on exactly when bound beyond loopback.
  std::optional<bool> discovery;
  int discoveryPort = kDiscoveryPort;  // 0 picks a free port (tests)
  // Host names besides the bound address that the Host header may carry.
  std::vector<std::string> allowedHostNames;
  std::string location;
  // Gets one line per request (see FormatRequestLogLine), from the HTTP
  // event thread; none: no log.
  std::function<void(const std::string&)> requestLog;
  // A connected client (ClientID) that sends nothing for this long is
  // dropped as if it had disconnected; 0: never.
  int clientIdleMinutes = 10;
  // Gets a line for each thing the server does on its own (a client
  // dropped), from the driver's thread; none: not told.
  std::function<void(const std::string&)> notice;
  // At start, before any client: the device is opened, a motor found moving
  // (left running by an earlier run) is halted and the notice told, and the
  // device is closed again. Only for a device the user chose: opening one
  // nobody chose could disturb another instrument. A device that cannot be
  // opened then is a warning on the notice, not a failure.
  bool haltMotorLeftRunningAtStart = false;
  // What the start line offers for a wildcard bind: this host's name and its
  // addresses (the platform side finds them).
  std::string hostName;
  std::vector<std::string> hostAddresses;

  // Connections held at once, in all and from one client address; beyond
  // that a new connection closes the one that has waited longest for its
  // next request, so nobody is turned away.
  size_t maxConnections = 4096;
  size_t maxConnectionsPerAddress = 64;
  size_t maxBodyBytes = 16 * 1024;
  size_t maxHeaders = 64;
  // The whole head and body of a request must arrive within this, counted
  // from when the server starts waiting for it; an answer must be taken
  // within it too.
  int requestDeadlineSeconds = 5;
};

// Whether discovery runs for these options.
bool DiscoveryEnabled(const AlpacaOptions& options);

}  // namespace kavrel::alpaca
