// `kavrel serve`: the focuser for ASCOM Alpaca clients. --device (global) or
// --simulate picks the controller.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "cli/commands/optional_commands.h"
#include "cli/commands/simulate_option.h"
#include "cli/decimal_number.h"
#include "cli/help_examples.h"
#include "cli/serve_wiring.h"

namespace kavrel::cli {
namespace {

struct ServeFlags {
  ServeOptions options;
  CLI::Option* discovery = nullptr;
  CLI::Option* noDiscovery = nullptr;
  CLI::Option* simulate = nullptr;
};

}  // namespace

void AddServeCommand(CommandLine& commandLine) {
  auto flags = std::make_shared<ServeFlags>();
  CLI::App* serve = commandLine.AddCommand(
      commandLine.Root(), "serve",
      "Serve every focuser of the profile (or those named with --focuser, in that order) to "
      "ASCOM Alpaca clients over HTTP as devices 0, 1, ..., with discovery and the setup page",
      [&commandLine, flags] {
        CommandContext& context = commandLine.Context();
        ServeOptions options = flags->options;
        options.simulate = SimulateGiven(*flags->simulate, context, "serve");
        if (flags->discovery->count() > 0) options.alpaca.discovery = true;
        if (flags->noDiscovery->count() > 0) options.alpaca.discovery = false;
        return RunServe(options, context);
      });
  alpaca::AlpacaOptions& alpacaOptions = flags->options.alpaca;
  serve
      ->add_option("--bind", alpacaOptions.bindAddress,
                   "Address to listen on; other than loopback only when you mean it (Alpaca has "
                   "no authentication)")
      ->type_name("ADDR")
      ->capture_default_str();
  serve->add_option("--port", alpacaOptions.port, "TCP port of the Alpaca API")
      ->transform(DecimalNumber(0, 65535))
      ->capture_default_str();
  serve
      ->add_option("--allow-host", alpacaOptions.allowedHostNames,
                   "A host name clients use for this computer (for example astro-pi.local); "
                   "requests naming any other host are refused, against DNS rebinding")
      ->type_name("NAME")
      ->take_all();
  serve
      ->add_option("--client-idle-minutes", alpacaOptions.clientIdleMinutes,
                   "A connected client (ClientID) that sends nothing for this many minutes is "
                   "disconnected, as if it had disconnected itself, and a line says so on standard "
                   "error; 0: never")
      ->transform(DecimalNumber(0, 100000))
      ->type_name("MINUTES")
      ->capture_default_str();
  serve->add_flag("--log-requests", flags->options.logRequests,
                  "Print one line per request on standard error: method, path, ClientID, HTTP "
                  "status, Alpaca error number and duration");
  flags->simulate = AddSimulateOption(*serve, flags->options.simulateCount);
  flags->discovery =
      serve->add_flag("--discovery")
          ->description("Answer Alpaca discovery (default: only when not on loopback)");
  flags->noDiscovery =
      serve->add_flag("--no-discovery")->description("Never answer Alpaca discovery");
  flags->discovery->excludes(flags->noDiscovery);
  serve->footer(FormatExamples({
      {"kavrel serve --simulate",
       "a simulated controller; control page on http://127.0.0.1:11111/"},
      {"kavrel --device /dev/ttyUSB0 serve --port 11112", "the focuser on that device, port 11112"},
      {"kavrel serve --focuser guide --focuser Kavrel", "two focusers: guide is device 0"},
      {"kavrel serve --simulate 2", "the first two focusers, each on a simulated controller"},
      {"kavrel serve --bind 0.0.0.0 --allow-host astro-pi.local", "on the network, by this name"},
  }));
}

}  // namespace kavrel::cli
