// Platform services for tests that run the driver on a real apartment
// thread, as the servers do: an event-loop apartment started at once, a held
// serial answered by the test's controller (which the test can silence), and
// an in-memory profile.
#pragma once

#include <memory>

#include "platform/platform_services.h"
#include "platform/posix/event_loop/event_loop_apartment.h"
#include "platform/testing/held_serial.h"
#include "platform/testing/memory_profile.h"

namespace kavrel::testing {

class ThreadedServices : public PlatformServices {
 public:
  explicit ThreadedServices(ScriptedSerial::Responder controller)
      : m_Serial(std::make_unique<HeldSerial>(std::move(controller))), m_Held(*m_Serial) {
    apartment.Start();
  }
  Apartment& GetApartment() override { return apartment; }
  std::unique_ptr<HelperSerial> CreateSerial() override { return std::move(m_Serial); }
  std::unique_ptr<HelperProfile> CreateProfile() override {
    return std::make_unique<MemoryProfile>(m_Store);
  }
  SetupPresenter* GetSetupPresenter() override { return nullptr; }
  // The serial the driver opens, also once the driver has taken it.
  HeldSerial& Held() { return m_Held; }

  EventLoopApartment apartment;

 private:
  std::unique_ptr<HeldSerial> m_Serial;  // until the driver takes it
  HeldSerial& m_Held;
  std::shared_ptr<MemoryProfileStore> m_Store = std::make_shared<MemoryProfileStore>();
};

}  // namespace kavrel::testing
