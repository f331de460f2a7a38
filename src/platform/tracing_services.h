// PlatformServices that hand out the serial ports of other services wrapped
// in a TracingSerial, so every frame sent and every reply received by a
// Focuser made from them reaches a sink with the apartment's time: the CLI's
// --trace, the demo and the web timeline read the wire this way. Everything
// else passes straight to the inner services.
#pragma once

#include <memory>

#include "platform/forwarding_services.h"
#include "platform/tracing_serial.h"

namespace kavrel {

class TracingServices : public ForwardingServices {
 public:
  TracingServices(PlatformServices& inner, TracingSerial::Sink sink)
      : ForwardingServices(inner), m_Sink(std::move(sink)) {}

  std::unique_ptr<HelperSerial> CreateSerial() override {
    Apartment& apartment = GetApartment();
    return std::make_unique<TracingSerial>(
        Inner().CreateSerial(), [&apartment] { return apartment.Now(); }, m_Sink);
  }

 private:
  TracingSerial::Sink m_Sink;
};

}  // namespace kavrel
