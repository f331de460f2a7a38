// PlatformServices that pass everything to other services and tell an
// observer about every profile write, so a test can see exactly what a save
// stored, whatever store lies behind.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/platform_services.h"

namespace kavrel::e2e {

class ObservingServices : public PlatformServices {
 public:
  // Called on the apartment thread with the value's name and text.
  using WriteObserver = std::function<void(const std::string&, const std::string&)>;

  ObservingServices(PlatformServices& inner, WriteObserver observer)
      : m_Inner(inner), m_Observer(std::move(observer)) {}

  Apartment& GetApartment() override { return m_Inner.GetApartment(); }
  std::unique_ptr<HelperSerial> CreateSerial() override { return m_Inner.CreateSerial(); }
  std::unique_ptr<HelperProfile> CreateProfile() override;
  SetupPresenter* GetSetupPresenter() override { return m_Inner.GetSetupPresenter(); }
  SerialDeviceChoices* GetSerialDeviceChoices() override {
    return m_Inner.GetSerialDeviceChoices();
  }

 private:
  PlatformServices& m_Inner;
  WriteObserver m_Observer;
};

}  // namespace kavrel::e2e
