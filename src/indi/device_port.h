// DEVICE_PORT on the driver's own terms: the serial device the next link
// opens, found as every front end finds it (the "COM Port" setting through
// the platform's port table, or the device given for this run), and a new
// device chosen through the same port table the setup forms write. Both
// touch the profile store, so they run on the apartment.
#pragma once

#include <string>

#include "platform/platform_services.h"

namespace kavrel::indi {

struct PortInEffect {
  std::string path;
  // How it was chosen ("the port table's entry for COM Port 1", ...).
  std::string origin;
};

PortInEffect ReadPortInEffect(PlatformServices& services);
// Maps the "COM Port" setting's number to `path`; fails where the platform
// names ports by number only, and for an empty path.
void ChoosePort(PlatformServices& services, const std::string& path);

}  // namespace kavrel::indi
