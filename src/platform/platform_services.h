// What a Focuser gets from the platform it runs on: its apartment (thread and
// timers), and factories for its serial port and profile objects, plus the
// presenter that shows the setup form (none where no form can be shown) and
// the serial devices the form offers (none where ports are COM1..COM8).
#pragma once

#include <memory>

#include "platform/apartment.h"
#include "platform/helper_profile.h"
#include "platform/helper_serial.h"

namespace kavrel {

class SetupPresenter;
class SerialDeviceChoices;

class PlatformServices {
 public:
  virtual ~PlatformServices() = default;

  virtual Apartment& GetApartment() = 0;
  virtual std::unique_ptr<HelperSerial> CreateSerial() = 0;
  virtual std::unique_ptr<HelperProfile> CreateProfile() = 0;
  // May return nullptr: SetupDialog then fails with a clear error.
  virtual SetupPresenter* GetSetupPresenter() = 0;
  virtual SerialDeviceChoices* GetSerialDeviceChoices() { return nullptr; }
};

}  // namespace kavrel
