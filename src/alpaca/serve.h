// The Alpaca server without a host, as tests and benchmarks run it: each
// focuser hosted on its own services' apartment, its wire recorded for the
// control page, one Alpaca server in front of them all (device numbers in
// the order given), until told to stop; then a moving focuser is halted.
// `kavrel serve` runs the same server in the CLI's server host, which makes
// the focusers and halts them; both print the same start lines.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "alpaca/alpaca_options.h"
#include "platform/platform_services.h"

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
};
void RunAlpacaServer(const AlpacaOptions& options, const std::vector<FocuserToServe>& focusers,
                     std::ostream& out, std::ostream& warnings,
                     const std::function<void()>& waitForStop);

// Where the server listens (on `out`): the address of the control page and
// setup, or for a wildcard bind every address of this host; with several
// focusers, their device numbers; and, bound beyond loopback, the warning
// (on `warnings`).
void PrintStartLines(const AlpacaOptions& options, int port, bool discovery,
                     const std::vector<std::string>& focuserNames, std::ostream& out,
                     std::ostream& warnings);

// The warning printed when the server is bound beyond loopback.
inline constexpr const char* kNoAuthenticationWarning =
    "warning: ASCOM Alpaca has no authentication: anyone who can reach this address can "
    "move the focuser and change its settings. Bind to 127.0.0.1 unless the network is "
    "trusted.";

}  // namespace kavrel::alpaca
