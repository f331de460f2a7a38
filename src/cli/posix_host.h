// The kavrel program's host: each command run gets an event-loop apartment on
// a thread of its own and the POSIX services (serial device, TOML profile,
// port table) set up from --profile and --device. The main thread waits and
// hands all driver work to the apartment.
#pragma once

#include "cli/cli_host.h"

namespace kavrel::cli {

class PosixHost : public CliHost {
 public:
  std::unique_ptr<CliPlatform> OpenPlatform(const GlobalOptions& options) override;
};

}  // namespace kavrel::cli
