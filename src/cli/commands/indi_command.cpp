// `kavrel indi`: the focuser for INDI clients (KStars/Ekos and others), on
// standard input and output under indiserver, or with --port as its own
// INDI server. --device (global) or --simulate picks the controller. A
// driver that indiserver starts under a name (its "start DRIVER -n NAME")
// finds that name in INDIDEV; --name still wins.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/commands/optional_commands.h"
#include "cli/decimal_number.h"
#include "cli/help_examples.h"
#include "cli/indi_wiring.h"
#include "cli/usage_error.h"

namespace kavrel::cli {

void AddIndiCommand(CommandLine& commandLine) {
  auto options = std::make_shared<IndiOptions>();
  CLI::App* indi = commandLine.AddCommand(
      commandLine.Root(), "indi",
      "Serve the focuser to INDI clients (KStars/Ekos): on standard input and output as "
      "indiserver runs drivers, or with --port as an INDI server of its own",
      [&commandLine, options] {
        CommandContext& context = commandLine.Context();
        if (options->simulate && context.options.devicePath) {
          throw UsageError("--simulate and --device exclude each other.",
                           "Give one: kavrel indi --simulate, or kavrel --device PATH indi.");
        }
        if (options->deviceName.empty()) {
          throw UsageError("--name is empty.", "Give the INDI device name, for example Kavrel.");
        }
        return RunIndi(*options, context);
      });
  CLI::Option* portOption =
      indi->add_option_function<int>(
              "--port", [options](int value) { options->port = value; },
              "Be an INDI server on this TCP port (INDI's own is 7624) instead of speaking on "
              "standard input and output")
          ->transform(DecimalNumber(0, 65535))
          ->type_name("N");
  indi->add_option("--bind", options->bindAddress,
                   "Address to listen on with --port; other than loopback only when you mean it "
                   "(INDI has no authentication)")
      ->type_name("ADDR")
      ->capture_default_str()
      ->needs(portOption);
  indi->add_option("--name", options->deviceName,
                   "INDI device name; clients keep their settings and panels under it "
                   "(without --name: INDIDEV, the name indiserver starts the driver under, "
                   "when set and not empty)")
      ->envname("INDIDEV")
      ->type_name("NAME")
      ->capture_default_str();
  indi->add_flag("--simulate", options->simulate,
                 "Serve the built-in simulated controller on a pseudo-terminal");
  indi->footer(FormatExamples({
      {"kavrel indi --port 7624 --simulate",
       "an INDI server for KStars on the simulated controller"},
      {"kavrel --device /dev/ttyUSB0 indi --port 7624", "the focuser on that device, INDI's port"},
      {"indiserver indi_kavrel_focus", "under indiserver, which runs kavrel indi on stdin/stdout"},
  }));
}

}  // namespace kavrel::cli
