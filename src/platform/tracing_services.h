// PlatformServices that hand out the serial ports of other services wrapped
// in a TracingSerial, so every frame sent and every reply received by a
// Focuser made from them reaches a sink with the apartment's time: the CLI's
// --trace, the demo and the web timeline read the wire this way. Everything
// else passes straight to the inner services.
#pragma once

#include <memory>

#include "platform/platform_services.h"
#include "platform/tracing_serial.h"

namespace kavrel {

class TracingServices : public PlatformServices {
 public:
  TracingServices(PlatformServices& inner, TracingSerial::Sink sink,
                  TracingSerial::NoteSink noteSink = {})
      : m_Inner(inner), m_Sink(std::move(sink)), m_NoteSink(std::move(noteSink)) {}

  Apartment& GetApartment() override { return m_Inner.GetApartment(); }
  std::unique_ptr<HelperSerial> CreateSerial() override {
    Apartment& apartment = m_Inner.GetApartment();
    return std::make_unique<TracingSerial>(
        m_Inner.CreateSerial(), [&apartment] { return apartment.Now(); }, m_Sink, m_NoteSink);
  }
  std::unique_ptr<HelperProfile> CreateProfile() override { return m_Inner.CreateProfile(); }
  SetupPresenter* GetSetupPresenter() override { return m_Inner.GetSetupPresenter(); }
  SerialDeviceChoices* GetSerialDeviceChoices() override {
    return m_Inner.GetSerialDeviceChoices();
  }

 private:
  PlatformServices& m_Inner;
  TracingSerial::Sink m_Sink;
  TracingSerial::NoteSink m_NoteSink;
};

}  // namespace kavrel
