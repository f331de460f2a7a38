#include "cli/posix_options.h"

namespace kavrel::cli {

PosixOptions ToPosixOptions(const GlobalOptions& options) {
  PosixOptions posix;
  if (options.profileDirectory) posix.profileDirectory = *options.profileDirectory;
  posix.devicePath = options.devicePath;
  return posix;
}

}  // namespace kavrel::cli
