// The global options as the POSIX services take them: --profile DIR and
// --device PATH, and --focuser NAME for a command of one focuser. The one
// place that reads them for the platform.
#pragma once

#include "cli/global_options.h"
#include "platform/posix/posix_services.h"

namespace kavrel::cli {

// Fails (UsageError) when --focuser is given more than once, and with a
// DriverError naming the focusers there are when it names none of them.
PosixOptions ToPosixOptions(const GlobalOptions& options);
// The same for the focuser `name` (the stored spelling), whatever --focuser says.
PosixOptions ToPosixOptions(const GlobalOptions& options, const std::string& name);

}  // namespace kavrel::cli
