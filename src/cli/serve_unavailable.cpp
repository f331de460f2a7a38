// `kavrel serve` in a build without the Alpaca server.
#include <CLI/CLI.hpp>

#include "cli/optional_commands.h"
#include "driver/errors.h"

namespace kavrel::cli {

void AddServeCommand(CommandLine& commandLine) {
  CLI::App* serve = commandLine.AddCommand(
      commandLine.Root(), "serve", "Serve the focuser to ASCOM Alpaca clients (not in this build)",
      []() -> int {
        throw DriverError(errors::kNotImplemented, errors::kComponentSource,
                          "kavrel serve is not available in this build: it was built without "
                          "the Alpaca server.");
      });
  // Whatever options follow, the answer is the same.
  serve->fallthrough(false);
  serve->allow_extras();
}

}  // namespace kavrel::cli
