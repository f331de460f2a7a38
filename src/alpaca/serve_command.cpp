#include "alpaca/serve_command.h"

#include <memory>
#include <optional>

#include "alpaca/serve.h"
#include "driver/driver_error.h"
#include "driver/error_report.h"
#include "platform/posix/event_loop_apartment.h"
#include "simulator/pty_server.h"

namespace kavrel::alpaca {

int RunServeCommand(const ServeCommandOptions& options, std::ostream& out, std::ostream& errors) {
  try {
    std::unique_ptr<PtyServer> simulator;
    PosixOptions posix = options.posix;
    if (options.simulate) {
      simulator = std::make_unique<PtyServer>(options.simulator);
      posix.devicePath = simulator->DevicePath();
      out << "Simulated controller on " << simulator->DevicePath() << std::endl;
    }
    EventLoopApartment apartment;
    apartment.Start();
    PosixServices services(apartment, posix);
    const int status = RunAlpacaServer(options.alpaca, services, out, errors);
    apartment.Stop();
    return status;
  } catch (const DriverError& error) {
    errors << FormatError(error) << std::endl;
    return 1;
  }
}

}  // namespace kavrel::alpaca
