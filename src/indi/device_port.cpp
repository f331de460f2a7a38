#include "indi/device_port.h"

#include <memory>

#include "errors/errors.h"
#include "identity/driver_identity.h"
#include "indi/settings_properties.h"
#include "settings/settings.h"

namespace kavrel::indi {
namespace {

int16_t ComPortNumber(PlatformServices& services) {
  return settings::ToPort(settings::kComPort,
                          settings::Read(*OpenProfile(services), settings::kComPort));
}

}  // namespace

ResolvedDevice ReadPortInEffect(PlatformServices& services) {
  const int16_t port = ComPortNumber(services);
  SerialDeviceChoices* choices = services.GetSerialDeviceChoices();
  if (!choices) return {"COM" + std::to_string(port), "the COM Port setting"};
  return choices->InEffect(port);
}

void ChoosePort(PlatformServices& services, const std::string& path) {
  SerialDeviceChoices* choices = services.GetSerialDeviceChoices();
  if (!choices) {
    throw DriverError(errors::kSetupFailure, errors::kComponentSource,
                      "This platform opens ports by their COM number only; set COM Port instead.");
  }
  if (path.empty()) {
    throw DriverError(errors::kSetupFailure, errors::kComponentSource,
                      "No device given: PORT needs a device path such as /dev/ttyUSB0.");
  }
  choices->Choose(ComPortNumber(services), path);
}

}  // namespace kavrel::indi
