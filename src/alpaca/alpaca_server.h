// The HTTP side of `kavrel serve`: the event-driven transport, each request
// turned into an HttpRequest for the Router, plus the discovery responder on
// the same loop when enabled (one for the server, however many devices it
// has). The threads that do the work are the loop's and one apartment per
// focuser. Each Focuser lives on its own apartment; the server reaches it
// only through caller groups on that apartment's one queue, so a focuser
// that waits on a silent controller holds up none of the others.
#pragma once

#include <memory>

#include "alpaca/alpaca_options.h"
#include "alpaca/router.h"

namespace kavrel::alpaca {

class HttpTransport;

class AlpacaServer {
 public:
  AlpacaServer(std::vector<RoutedDevice> devices, AlpacaOptions options);
  AlpacaServer(PlatformServices& services, ApartmentQueue& queue, Focuser& focuser,
               const WireRecorder* wire, AlpacaOptions options);
  ~AlpacaServer();
  AlpacaServer(const AlpacaServer&) = delete;
  AlpacaServer& operator=(const AlpacaServer&) = delete;

  // Binds the HTTP port (and the discovery port when enabled) and starts
  // serving; fails with a DriverError naming the address when it cannot bind.
  void Start();
  // Stops serving: every caller still waiting for the driver's thread is
  // answered that the server stops, and those answers are written (within
  // HttpTransport::kStopDrainLimit); then every connection closes. Then
  // halts every focuser that is moving, each on its own apartment and all at
  // once: no client could stop them any more.
  void Stop();
  // The stop in its two parts, for a host that halts the focusers itself:
  // the waiting callers answered, then those answers written and every
  // connection closed.
  void StopCallers();
  void StopServing();

  int Port() const { return m_Port; }
  // 0 when discovery is off.
  int DiscoveryPort() const { return m_DiscoveryPort; }

 private:
  std::vector<RoutedDevice> m_Devices;
  AlpacaOptions m_Options;
  Router m_Router;
  std::unique_ptr<HttpTransport> m_Transport;
  int m_Port = 0;
  int m_DiscoveryPort = 0;
};

}  // namespace kavrel::alpaca
