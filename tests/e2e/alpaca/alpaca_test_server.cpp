// The Alpaca server on loopback in front of the fake controller, for the
// browser tests: prints "listening <port>" once it serves, then one line
// "write <name>=<value>" per profile write (so a test can count what Save
// stored), and stops when its standard input closes.
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "alpaca/alpaca_server.h"
#include "alpaca/tracing_services.h"
#include "driver/focuser.h"
#include "support/e2e_services.h"

int main() {
  using namespace kavrel;
  std::mutex outputMutex;
  e2e::E2eServices services;
  services.ObserveWrites([&outputMutex](const std::string& name, const std::string& value) {
    std::lock_guard lock(outputMutex);
    std::cout << "write " << name << "=" << value << std::endl;
  });
  WireRecorder wire;
  alpaca::TracingServices traced(services, [&wire](const WireEvent& event) { wire.Record(event); });
  std::unique_ptr<Focuser> focuser =
      Invoke(services.GetApartment(), [&traced] { return std::make_unique<Focuser>(traced); });
  alpaca::AlpacaOptions options;
  options.port = 0;
  options.discovery = false;
  {
    alpaca::AlpacaServer server(traced, *focuser, &wire, options);
    server.Start();
    {
      std::lock_guard lock(outputMutex);
      std::cout << "listening " << server.Port() << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  }
  Invoke(services.GetApartment(), [&focuser] { focuser.reset(); });
  return 0;
}
