// The HTTP side of `kavrel serve`: the event-driven transport, each request
// turned into an HttpRequest for the Router, plus the discovery responder on
// the same loop when enabled. Two threads do the work: the loop's and the
// driver's apartment. The Focuser lives on its apartment; the server reaches it
// only through ApartmentCalls.
#pragma once

#include <memory>

#include "alpaca/alpaca_options.h"
#include "alpaca/router.h"

namespace kavrel::alpaca {

class HttpTransport;

class AlpacaServer {
 public:
  AlpacaServer(PlatformServices& services, Focuser& focuser, const WireRecorder* wire,
               AlpacaOptions options);
  ~AlpacaServer();
  AlpacaServer(const AlpacaServer&) = delete;
  AlpacaServer& operator=(const AlpacaServer&) = delete;

  // Binds the HTTP port (and the discovery port when enabled) and starts
  // serving; fails with a DriverError naming the address when it cannot bind.
  void Start();
  // Stops serving: every caller still waiting for the driver's thread is
  // answered that the server stops, and those answers are written (within
  // HttpTransport::kStopDrainLimit); then every connection closes. Then
  // halts the focuser if it is moving: no client could stop it any more.
  void Stop();

  int Port() const { return m_Port; }
  // 0 when discovery is off.
  int DiscoveryPort() const { return m_DiscoveryPort; }

 private:
  Apartment& m_Apartment;
  Focuser& m_Focuser;
  AlpacaOptions m_Options;
  Router m_Router;
  std::unique_ptr<HttpTransport> m_Transport;
  int m_Port = 0;
  int m_DiscoveryPort = 0;
};

}  // namespace kavrel::alpaca
