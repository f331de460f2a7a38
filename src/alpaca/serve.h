// `kavrel serve` without its command line: one Focuser on the given services'
// apartment, its wire recorded for the control page, the Alpaca server in
// front of it, until SIGINT or SIGTERM. The CLI parses the options and makes
// the services (serial device or simulator, profile store, a running event
// loop apartment), then calls RunAlpacaServer.
#pragma once

#include <functional>
#include <ostream>

#include "alpaca/alpaca_options.h"
#include "platform/platform_services.h"

namespace kavrel::alpaca {

// The apartment of `services` must already run its loop on another thread.
// Prints where the server listens (and a warning when it is reachable beyond
// loopback) to `out`, failures to `errors`; serves until `waitForStop`
// returns (by default: until SIGINT or SIGTERM); returns the process exit
// status.
int RunAlpacaServer(const AlpacaOptions& options, PlatformServices& services, std::ostream& out,
                    std::ostream& errors, const std::function<void()>& waitForStop = {});

// The warning printed when the server is bound beyond loopback.
inline constexpr const char* kNoAuthenticationWarning =
    "warning: ASCOM Alpaca has no authentication: anyone who can reach this address can "
    "move the focuser and change its settings. Bind to 127.0.0.1 unless the network is "
    "trusted.";

}  // namespace kavrel::alpaca
