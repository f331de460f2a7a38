// PlatformServices for the end-to-end tests: a real-time apartment thread, a
// shared in-memory profile store that can report every write, and the fake
// controller behind the serial port.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fake_controller_serial.h"
#include "platform/platform_services.h"
#include "platform/testing/memory_profile.h"
#include "thread_apartment.h"

namespace kavrel::e2e {

class E2eServices : public PlatformServices {
 public:
  // Called on the apartment thread for every profile write (name, value).
  using WriteObserver = std::function<void(const std::string&, const std::string&)>;

  Apartment& GetApartment() override { return m_Apartment; }
  std::unique_ptr<HelperSerial> CreateSerial() override {
    return std::make_unique<FakeControllerSerial>();
  }
  std::unique_ptr<HelperProfile> CreateProfile() override;
  SetupPresenter* GetSetupPresenter() override { return nullptr; }

  void ObserveWrites(WriteObserver observer) { m_Observer = std::move(observer); }
  // Apartment thread only (use Invoke).
  testing::MemoryProfileStore& Store() { return *m_Store; }

 private:
  std::shared_ptr<testing::MemoryProfileStore> m_Store =
      std::make_shared<testing::MemoryProfileStore>();
  WriteObserver m_Observer;
  // Last, so that its thread stops before the rest goes.
  ThreadApartment m_Apartment;
};

}  // namespace kavrel::e2e
