// The global options as the POSIX services take them: --profile DIR and
// --device PATH. The one place that reads them for the platform.
#pragma once

#include "cli/global_options.h"
#include "platform/posix/posix_services.h"

namespace kavrel::cli {

PosixOptions ToPosixOptions(const GlobalOptions& options);

}  // namespace kavrel::cli
