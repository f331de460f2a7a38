#include "alpaca/serve.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "alpaca/alpaca_server.h"
#include "alpaca/request_guard.h"
#include "driver/error_report.h"
#include "driver/focuser.h"
#include "platform/tracing_services.h"

namespace kavrel::alpaca {

namespace {

// The signal handler only writes one byte to a pipe, which the serving
// thread waits on: whatever thread the signal lands on, the wait ends.
int g_StopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(g_StopPipe[1], &byte, 1);
}

class StopSignals {
 public:
  StopSignals() {
    if (pipe2(g_StopPipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_PreviousInterrupt);
    sigaction(SIGTERM, &action, &m_PreviousTerminate);
  }
  ~StopSignals() {
    sigaction(SIGINT, &m_PreviousInterrupt, nullptr);
    sigaction(SIGTERM, &m_PreviousTerminate, nullptr);
    close(g_StopPipe[0]);
    close(g_StopPipe[1]);
    g_StopPipe[0] = g_StopPipe[1] = -1;
  }
  void Wait() {
    char byte = 0;
    while (read(g_StopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  struct sigaction m_PreviousInterrupt {};
  struct sigaction m_PreviousTerminate {};
};

}  // namespace

int RunAlpacaServer(const AlpacaOptions& options, PlatformServices& services, std::ostream& out,
                    std::ostream& errors, const std::function<void()>& waitForStop) {
  WireRecorder wire;
  TracingServices traced(services, [&wire](const WireEvent& event) { wire.Record(event); });
  Apartment& apartment = services.GetApartment();
  std::unique_ptr<Focuser> focuser;
  try {
    focuser = Invoke(apartment, [&traced] { return std::make_unique<Focuser>(traced); });
    std::optional<StopSignals> signals;
    if (!waitForStop) signals.emplace();
    {
      AlpacaServer server(traced, *focuser, &wire, options);
      server.Start();
      out << "Alpaca server on http://" << options.bindAddress << ":" << server.Port()
          << "/ (control page), setup at http://" << options.bindAddress << ":" << server.Port()
          << "/setup" << (server.DiscoveryPort() ? ", discovery on" : ", discovery off")
          << std::endl;
      if (!IsLoopbackAddress(options.bindAddress)) errors << kNoAuthenticationWarning << std::endl;
      if (waitForStop) {
        waitForStop();
      } else {
        signals->Wait();
      }
      out << "Stopping." << std::endl;
    }
    // The Focuser was made on its apartment and is destroyed there too.
    Invoke(apartment, [&focuser] { focuser.reset(); });
    return 0;
  } catch (const DriverError& error) {
    errors << FormatError(error) << std::endl;
    if (focuser) Invoke(apartment, [&focuser] { focuser.reset(); });
    return 1;
  }
}

}  // namespace kavrel::alpaca
