// PlatformServices that pass every member on to other services: the base of
// every decorator (tracing, stopping, observing), which overrides only what it
// changes, so a member added to PlatformServices is forwarded by all of them
// instead of being dropped by one that was never told about it.
#pragma once

#include <memory>

#include "platform/platform_services.h"

namespace kavrel {

class ForwardingServices : public PlatformServices {
 public:
  explicit ForwardingServices(PlatformServices& inner) : m_Inner(inner) {}

  Apartment& GetApartment() override { return m_Inner.GetApartment(); }
  std::unique_ptr<HelperSerial> CreateSerial() override { return m_Inner.CreateSerial(); }
  std::unique_ptr<HelperProfile> CreateProfile() override { return m_Inner.CreateProfile(); }
  SetupPresenter* GetSetupPresenter() override { return m_Inner.GetSetupPresenter(); }
  SerialDeviceChoices* GetSerialDeviceChoices() override {
    return m_Inner.GetSerialDeviceChoices();
  }

 protected:
  PlatformServices& Inner() { return m_Inner; }

 private:
  PlatformServices& m_Inner;
};

}  // namespace kavrel
