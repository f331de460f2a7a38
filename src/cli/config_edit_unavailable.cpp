// `kavrel config edit` in a build without the terminal setup form.
#include <CLI/CLI.hpp>

#include "cli/optional_commands.h"
#include "driver/errors.h"

namespace kavrel::cli {

void AddConfigEditCommand(CommandLine& commandLine, CLI::App& config) {
  commandLine.AddCommand(
      config, "edit", "Edit the settings in the setup form (not in this build)", []() -> int {
        throw DriverError(errors::kSetupFailure, errors::kComponentSource,
                          "kavrel config edit is not available in this build: it was built "
                          "without the terminal setup form; use kavrel config set KEY VALUE.");
      });
}

}  // namespace kavrel::cli
