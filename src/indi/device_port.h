// DEVICE_PORT on the driver's own terms: the serial device the next link
// opens, found as every front end finds it (the "COM Port" setting through
// the platform's port table, or the device given for this run), and a new
// device chosen through the same port table the setup forms write. Both
// touch the profile store, so they run on the apartment.
#pragma once

#include <string>

#include "platform/platform_services.h"
#include "platform/serial_device_choices.h"

namespace kavrel::indi {

// Where the platform names ports by number only, the COM Port setting's
// name for it.
ResolvedDevice ReadPortInEffect(PlatformServices& services);
// Maps the "COM Port" setting's number to `path`; fails where the platform
// names ports by number only, and for an empty path.
void ChoosePort(PlatformServices& services, const std::string& path);

}  // namespace kavrel::indi
