#include "cli/commands/simulate_option.h"

#include "cli/decimal_number.h"
#include "cli/usage_error.h"

namespace kavrel::cli {

CLI::Option* AddSimulateOption(CLI::App& server, int& simulateCount) {
  return server
      .add_option("--simulate", simulateCount,
                  "Serve each focuser on a built-in simulated controller of its own, on a "
                  "pseudo-terminal; with N, the first N focusers")
      ->expected(0, 1)
      ->type_name("[N]")
      ->transform(DecimalNumber(1, 64));
}

bool SimulateGiven(const CLI::Option& simulate, const CommandContext& context,
                   const std::string& command) {
  const bool given = simulate.count() > 0;
  if (given && context.options.devicePath) {
    throw UsageError(
        "--simulate and --device exclude each other.",
        "Give one: kavrel " + command + " --simulate, or kavrel --device PATH " + command + ".");
  }
  return given;
}

}  // namespace kavrel::cli
