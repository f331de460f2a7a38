#include "cli/serve_wiring.h"

#include <memory>

#include "alpaca/serve.h"
#include "cli/posix_options.h"
#include "cli/stop_signals.h"
#include "platform/posix/event_loop_apartment.h"
#include "platform/posix/posix_services.h"
#include "simulator/pty_server.h"

namespace kavrel::cli {

int RunServe(const ServeOptions& options, const GlobalOptions& global, Console& console) {
  std::unique_ptr<PtyServer> simulator;
  PosixOptions posix = ToPosixOptions(global);
  if (options.simulate) {
    simulator = std::make_unique<PtyServer>(options.simulator);
    posix.devicePath = simulator->DevicePath();
    console.out << "Simulated controller on " << simulator->DevicePath() << std::endl;
  }
  EventLoopApartment apartment;
  apartment.Start();
  PosixServices services(apartment, posix);
  StopSignals signals;
  alpaca::RunAlpacaServer(options.alpaca, services, console.out, console.err,
                          [&signals] { signals.Wait(); });
  apartment.Stop();
  return 0;
}

}  // namespace kavrel::cli
