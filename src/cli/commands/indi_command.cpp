// `kavrel indi`: the focusers for INDI clients (KStars/Ekos and others), one
// device each, on standard input and output under indiserver, or with --port
// as an INDI server of their own. --device (global) or --simulate picks the
// controller. A driver that indiserver starts under a name (its "start
// DRIVER -n NAME") finds that name in INDIDEV, and the first device takes
// it; --name still wins where one focuser is served.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>

#include "cli/commands/optional_commands.h"
#include "cli/commands/simulate_option.h"
#include "cli/decimal_number.h"
#include "cli/help_examples.h"
#include "cli/indi_wiring.h"
#include "cli/usage_error.h"

namespace kavrel::cli {

namespace {

struct IndiFlags {
  IndiOptions options;
  std::string name;
  CLI::Option* nameOption = nullptr;
  CLI::Option* simulate = nullptr;
};

}  // namespace

void AddIndiCommand(CommandLine& commandLine) {
  auto flags = std::make_shared<IndiFlags>();
  CLI::App* indi = commandLine.AddCommand(
      commandLine.Root(), "indi",
      "Serve every focuser of the profile (or those named with --focuser, in that order) to INDI "
      "clients (KStars/Ekos), one INDI device each: on standard input and output as indiserver "
      "runs drivers, or with --port as an INDI server of its own",
      [&commandLine, flags] {
        CommandContext& context = commandLine.Context();
        IndiOptions options = flags->options;
        options.simulate = SimulateGiven(*flags->simulate, context, "indi");
        if (flags->nameOption->count() > 0) {
          if (flags->name.empty()) {
            throw UsageError("--name is empty.", "Give the INDI device name, for example Kavrel.");
          }
          options.deviceName = flags->name;
        } else if (const char* startedAs = std::getenv("INDIDEV");
                   startedAs != nullptr && *startedAs != '\0') {
          options.startedAs = startedAs;
        }
        return RunIndi(options, context);
      });
  CLI::Option* portOption =
      indi->add_option_function<int>(
              "--port", [flags](int value) { flags->options.port = value; },
              "Be an INDI server on this TCP port (INDI's own is 7624) instead of speaking on "
              "standard input and output")
          ->transform(DecimalNumber(0, 65535))
          ->type_name("N");
  indi->add_option("--bind", flags->options.bindAddress,
                   "Address to listen on with --port; other than loopback only when you mean it "
                   "(INDI has no authentication)")
      ->type_name("ADDR")
      ->capture_default_str()
      ->needs(portOption);
  flags->nameOption =
      indi->add_option("--name", flags->name,
                       "INDI device name where one focuser is served; clients keep their settings "
                       "and panels under it (default: INDIDEV, the name indiserver starts the "
                       "driver under, when set and not empty, else the focuser's own). Each "
                       "focuser's own: Kavrel for the profile's first, \"Kavrel NAME\" for "
                       "focuser NAME; with several, INDIDEV names the first and --name is refused")
          ->type_name("NAME");
  flags->simulate = AddSimulateOption(*indi, flags->options.simulateCount);
  indi->footer(FormatExamples({
      {"kavrel indi --port 7624 --simulate",
       "an INDI server for KStars on the simulated controller"},
      {"kavrel --device /dev/ttyUSB0 indi --port 7624", "the focuser on that device, INDI's port"},
      {"kavrel indi --port 7624 --simulate 2",
       "two focusers, each simulated: devices Kavrel and \"Kavrel guide\" for focuser guide"},
      {"indiserver indi_kavrel_focus", "under indiserver, which runs kavrel indi on stdin/stdout"},
  }));
}

}  // namespace kavrel::cli
