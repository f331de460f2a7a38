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
  // threads; none: no log.
  std::function<void(const std::string&)> requestLog;
  // What the start line offers for a wildcard bind: this host's name and its
  // addresses (the platform side finds them).
  std::string hostName;
  std::vector<std::string> hostAddresses;

  // Connections served at once (one HTTP thread each) and waiting at most;
  // beyond that, clients wait in the kernel's listen backlog.
  size_t threads = 64;
  size_t maxWaitingConnections = 64;
  size_t maxBodyBytes = 16 * 1024;
  size_t maxHeaders = 64;
  int readTimeoutSeconds = 5;
  // Requests on one connection before it is closed, so that waiting
  // connections get their turn.
  size_t keepAliveRequests = 100;
};

// Whether discovery runs for these options.
bool DiscoveryEnabled(const AlpacaOptions& options);

}  // namespace kavrel::alpaca
