// Runs the terminal setup form on an in-memory store read from a file, for the
// terminal form's tests. Usage: terminal_form_harness STORE OUTCOME
// STORE holds "key=value" lines, "!fail=key" for a write that must fail, and
// "!device=PATH" for a serial device present (the form then has its device
// line, on a port table of its own).
// The form runs on a thread of its own while the main thread waits, as it
// does under kavrel (on the driver's thread), so that signals such as
// SIGWINCH may reach another thread than the form's.
// After the form closes, OUTCOME gets "saved" or "cancelled", then the stored
// values (all of them) as "key=value" lines, then the port table as
// "!port N=PATH" lines.
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/testing/fake_device_choices.h"
#include "platform/testing/test_services.h"
#include "terminal_form/setup_terminal_form.h"

int main(int argumentCount, char** arguments) {
  if (argumentCount != 3) {
    std::cerr << "usage: terminal_form_harness STORE OUTCOME\n";
    return 2;
  }
  kavrel::testing::TestServices services;
  kavrel::testing::FakeDeviceChoices devices;
  std::ifstream input(arguments[1]);
  for (std::string line; std::getline(input, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "!fail") {
      services.store->failingWrites.insert(value);
    } else if (key == "!device") {
      devices.present.push_back({value, value});
      services.deviceChoices = &devices;
    } else {
      services.store->Store(key, value);
    }
  }
  std::string outcome;
  std::thread form([&services, &outcome] {
    try {
      outcome = kavrel::RunTerminalSetup(services) == kavrel::SetupOutcome::kSaved ? "saved"
                                                                                   : "cancelled";
    } catch (const kavrel::DriverError& error) {
      outcome = "error " + error.Description();
    }
  });
  form.join();
  std::ofstream output(std::string(arguments[2]) + ".part");
  output << outcome << "\n";
  for (const auto& [address, value] : services.store->values) {
    output << std::get<1>(address) << "=" << value << "\n";
  }
  for (const auto& [port, path] : devices.table) output << "!port " << port << "=" << path << "\n";
  output.close();
  // Renamed only when complete, so the test never reads half a file.
  std::rename((std::string(arguments[2]) + ".part").c_str(), arguments[2]);
  return 0;
}
