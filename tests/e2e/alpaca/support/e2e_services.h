// PlatformServices for the end-to-end tests of the server against a fake
// controller: the POSIX event loop apartment on a thread of its own, an
// in-memory profile store, and the fake controller behind the serial port.
#pragma once

#include <memory>

#include "fake_controller_serial.h"
#include "platform/platform_services.h"
#include "platform/posix/event_loop/event_loop_apartment.h"
#include "platform/testing/memory_profile.h"

namespace kavrel::e2e {

class E2eServices : public PlatformServices {
 public:
  E2eServices() { m_Apartment.Start(); }

  Apartment& GetApartment() override { return m_Apartment; }
  std::unique_ptr<HelperSerial> CreateSerial() override {
    return std::make_unique<FakeControllerSerial>();
  }
  std::unique_ptr<HelperProfile> CreateProfile() override {
    return std::make_unique<testing::MemoryProfile>(m_Store);
  }
  SetupPresenter* GetSetupPresenter() override { return nullptr; }

 private:
  std::shared_ptr<testing::MemoryProfileStore> m_Store =
      std::make_shared<testing::MemoryProfileStore>();
  // Last, so that its thread stops before the rest goes.
  EventLoopApartment m_Apartment;
};

}  // namespace kavrel::e2e
