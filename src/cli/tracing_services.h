// PlatformServices that hand out the serial ports of other services wrapped
// in a TracingSerial, so every frame sent and every reply received reaches a
// sink with the apartment's time: --trace and the demo read the wire this way.
#pragma once

#include <memory>

#include "platform/platform_services.h"
#include "platform/tracing_serial.h"

namespace kavrel::cli {

class TracingServices : public PlatformServices {
 public:
  TracingServices(PlatformServices& inner, TracingSerial::Sink sink)
      : m_Inner(inner), m_Sink(std::move(sink)) {}

  Apartment& GetApartment() override { return m_Inner.GetApartment(); }
  std::unique_ptr<HelperSerial> CreateSerial() override;
  std::unique_ptr<HelperProfile> CreateProfile() override { return m_Inner.CreateProfile(); }
  SetupPresenter* GetSetupPresenter() override { return m_Inner.GetSetupPresenter(); }

 private:
  PlatformServices& m_Inner;
  TracingSerial::Sink m_Sink;
};

}  // namespace kavrel::cli
