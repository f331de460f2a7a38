// Benchmark of the Alpaca server: the whole `kavrel serve --simulate` stack
// in this process (simulated controller on a pty, POSIX serial and profile,
// event loop, driver, HTTP server on loopback), the driver connected, then
// wrk for GET ismoving and GET position at 1, 16 and 64 connections. Prints
// one table row per run with requests per second, p99 latency and errors.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "alpaca/alpaca_server.h"
#include "driver/hosted_focuser.h"
#include "platform/posix/event_loop/event_loop_apartment.h"
#include "platform/posix/posix_services.h"
#include "simulator/pty_server.h"

extern char** environ;

namespace {

struct WrkResult {
  bool ran = false;
  std::string requestsPerSecond = "?";
  std::string p99 = "?";
  std::string errors = "0";
  std::string output;
};

// Runs wrk with fixed arguments (no shell) and reads what it prints.
WrkResult RunWrk(int connections, const std::string& url, int seconds) {
  const std::string threads = std::to_string(std::min(connections, 4));
  const std::string count = std::to_string(connections);
  const std::string duration = std::to_string(seconds) + "s";
  std::vector<std::string> arguments{"wrk",           "-t" + threads, "-c" + count,
                                     "-d" + duration, "--latency",    url};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int output[2];
  WrkResult result;
  if (pipe(output) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "wrk", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  if (spawned != 0) {
    close(output[0]);
    return result;
  }
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(output[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<size_t>(got));
  }
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;

  std::smatch match;
  if (std::regex_search(result.output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    result.requestsPerSecond = match[1];
  }
  if (std::regex_search(result.output, match, std::regex(R"(\n\s+99%\s+([0-9.]+\w+))"))) {
    result.p99 = match[1];
  }
  std::string errors;
  if (std::regex_search(result.output, match, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) {
    errors += match[1].str() + " non-2xx";
  }
  if (std::regex_search(result.output, match, std::regex(R"(Socket errors: ([^\n]+))"))) {
    errors += (errors.empty() ? "" : ", ") + match[1].str();
  }
  if (!errors.empty()) result.errors = errors;
  return result;
}

}  // namespace

int main() {
  using namespace kavrel;
  char pattern[] = "/tmp/kavrel-alpaca-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::cerr << "alpaca bench: cannot make a profile directory\n";
    return 1;
  }
  const std::filesystem::path profileDirectory = pattern;
  int status = 0;
  {
    PtyServer simulator{ControllerConfig{}};
    EventLoopApartment apartment;
    apartment.Start();
    PosixOptions posix;
    posix.profileDirectory = profileDirectory;
    posix.devicePath = simulator.DevicePath();
    PosixServices services(apartment, posix);
    {
      HostedFocuser focuser(services);
      focuser.Wait([](Focuser& linked) { linked.Link(true); });
      alpaca::AlpacaOptions options;
      options.port = 0;
      options.discovery = false;
      alpaca::AlpacaServer server(services, focuser.Object(), nullptr, options);
      server.Start();
      const std::string base =
          "http://127.0.0.1:" + std::to_string(server.Port()) + "/api/v1/focuser/0/";
      std::cout << "Alpaca server, simulated controller on a pty; wrk 5 s per row\n\n";
      std::cout << "| request | connections | requests/s | p99 latency | errors |\n";
      std::cout << "|---|---|---|---|---|\n";
      for (const char* member : {"ismoving", "position"}) {
        for (int connections : {1, 16, 64}) {
          const WrkResult result = RunWrk(connections, base + member, 5);
          if (!result.ran) {
            std::cerr << "alpaca bench: wrk did not run (./dev test installs it from "
                         "tools/packages/alpaca.txt):\n"
                      << result.output;
            status = 1;
            break;
          }
          std::cout << "| GET " << member << " | " << connections << " | "
                    << result.requestsPerSecond << " | " << result.p99 << " | " << result.errors
                    << " |" << std::endl;
        }
        if (status != 0) break;
      }
    }
    apartment.Stop();
  }
  std::filesystem::remove_all(profileDirectory);
  return status;
}
