// Platform services for tests that run the driver on a real apartment
// thread, as the servers do: an event-loop apartment started at once, the
// serial the test hands over, and an in-memory profile.
#pragma once

#include <memory>

#include "platform/platform_services.h"
#include "platform/posix/event_loop/event_loop_apartment.h"
#include "platform/testing/memory_profile.h"

namespace kavrel::testing {

class ThreadedServices : public PlatformServices {
 public:
  explicit ThreadedServices(std::unique_ptr<HelperSerial> serial) : m_Serial(std::move(serial)) {
    apartment.Start();
  }
  Apartment& GetApartment() override { return apartment; }
  std::unique_ptr<HelperSerial> CreateSerial() override { return std::move(m_Serial); }
  std::unique_ptr<HelperProfile> CreateProfile() override {
    return std::make_unique<MemoryProfile>(m_Store);
  }
  SetupPresenter* GetSetupPresenter() override { return nullptr; }

  EventLoopApartment apartment;

 private:
  std::unique_ptr<HelperSerial> m_Serial;
  std::shared_ptr<MemoryProfileStore> m_Store = std::make_shared<MemoryProfileStore>();
};

}  // namespace kavrel::testing
