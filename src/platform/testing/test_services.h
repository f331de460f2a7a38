// PlatformServices for tests: the virtual apartment, a shared in-memory
// profile store, and a serial factory handing out one ScriptedSerial that the
// test keeps a pointer to.
#pragma once

#include <memory>

#include "platform/platform_services.h"
#include "platform/testing/memory_profile.h"
#include "platform/testing/scripted_serial.h"
#include "platform/testing/virtual_apartment.h"

namespace kavrel::testing {

class TestServices : public PlatformServices {
 public:
  TestServices();

  Apartment& GetApartment() override { return apartment; }
  // Hands out `nextSerial` (a fresh ScriptedSerial unless the test set one).
  std::unique_ptr<HelperSerial> CreateSerial() override;
  std::unique_ptr<HelperProfile> CreateProfile() override;
  SetupPresenter* GetSetupPresenter() override { return presenter; }
  SerialDeviceChoices* GetSerialDeviceChoices() override { return deviceChoices; }

  VirtualApartment apartment;
  std::shared_ptr<MemoryProfileStore> store = std::make_shared<MemoryProfileStore>();
  std::unique_ptr<HelperSerial> nextSerial;
  ScriptedSerial* serial = nullptr;  // the last ScriptedSerial handed out
  SetupPresenter* presenter = nullptr;
  SerialDeviceChoices* deviceChoices = nullptr;
  bool failSerialCreation = false;
  int profilesCreated = 0;
};

}  // namespace kavrel::testing
