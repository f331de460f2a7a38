#include "alpaca/serve.h"

#include "alpaca/alpaca_server.h"
#include "alpaca/request_guard.h"
#include "driver/hosted_focuser.h"
#include "platform/tracing_services.h"

namespace kavrel::alpaca {

void RunAlpacaServer(const AlpacaOptions& options, PlatformServices& services, std::ostream& out,
                     std::ostream& warnings, const std::function<void()>& waitForStop) {
  WireRecorder wire;
  TracingServices traced(services, [&wire](const WireEvent& event) { wire.Record(event); });
  HostedFocuser focuser(traced);
  // Declared after the Focuser: the server stops before the Focuser goes.
  AlpacaServer server(traced, focuser.Object(), &wire, options);
  server.Start();
  out << "Alpaca server on http://" << options.bindAddress << ":" << server.Port()
      << "/ (control page), setup at http://" << options.bindAddress << ":" << server.Port()
      << "/setup" << (server.DiscoveryPort() ? ", discovery on" : ", discovery off") << std::endl;
  if (!IsLoopbackAddress(options.bindAddress)) warnings << kNoAuthenticationWarning << std::endl;
  waitForStop();
  out << "Stopping." << std::endl;
}

}  // namespace kavrel::alpaca
