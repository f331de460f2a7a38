// `kavrel serve` without its platform: each focuser hosted on its own
// services' apartment, its wire recorded for the control page, one Alpaca
// server in front of them all (device numbers in the order given), until
// told to stop. The CLI parses the options and
// makes the services (serial device or simulator, profile store, a running
// event loop apartment) and the wait for a stop signal.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "alpaca/alpaca_options.h"
#include "platform/platform_services.h"

namespace kavrel {
class HostedFocuser;
}

namespace kavrel::alpaca {

// The apartment of `services` must already run its loop on another thread.
// Prints where the server listens to `out` and, when it is reachable beyond
// loopback, the warning to `warnings`; serves until `waitForStop` returns.
// A failure to make the Focuser or to listen is thrown as a DriverError.
void RunAlpacaServer(const AlpacaOptions& options, PlatformServices& services, std::ostream& out,
                     std::ostream& warnings, const std::function<void()>& waitForStop);

struct FocuserToServe {
  std::string name;
  // Its own apartment, running, and its own profile entry and device.
  PlatformServices& services;
  // Opened at start to halt a motor left running (see AlpacaOptions).
  bool haltMotorLeftRunningAtStart = false;
  // Told of its Focuser once it is made on its apartment and, with nullptr,
  // before it goes; may be empty.
  std::function<void(HostedFocuser*)> hosted;
};
void RunAlpacaServer(const AlpacaOptions& options, const std::vector<FocuserToServe>& focusers,
                     std::ostream& out, std::ostream& warnings,
                     const std::function<void()>& waitForStop);

// The warning printed when the server is bound beyond loopback.
inline constexpr const char* kNoAuthenticationWarning =
    "warning: ASCOM Alpaca has no authentication: anyone who can reach this address can "
    "move the focuser and change its settings. Bind to 127.0.0.1 unless the network is "
    "trusted.";

}  // namespace kavrel::alpaca
