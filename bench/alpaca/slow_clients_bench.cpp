// Benchmark of the Alpaca server under slow clients: the whole `kavrel serve
// --simulate` stack in this process (simulated controller on a pty, POSIX
// serial and profile, event loop, driver, HTTP server on loopback), then up
// to 1,000 connections from other loopback addresses that stay idle or
// drip-feed a request head one byte at a time (each reconnecting at once
// when the server closes it), while a normal client asks
// GET name on fresh connections. Prints, per row, how many of the normal
// requests were answered, their median and p99 latency, and how long the
// server took to stop with the slow connections still open. Then runs the
// program itself, `kavrel serve --simulate`, with 1,000 slow connections and
// measures how long it takes to exit after SIGINT and after SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alpaca/alpaca_server.h"
#include "driver/focuser.h"
#include "driver/hosted_focuser.h"
#include "free_loopback_port.h"
#include "percentile.h"
#include "platform/posix/posix_stack.h"
#include "simulator/pty_server.h"
#include "support/loopback_client.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kavrel::bench::Percentile;
using kavrel::e2e::LoopbackConnection;

constexpr int kConnectionsPerAddress = 8;
constexpr int kNormalRequests = 300;
// Spread so that the slow connections meet their deadlines and come back.
constexpr auto kNormalInterval = 50ms;
constexpr auto kNormalPhase = 30s;
constexpr auto kNormalLimit = 2s;
constexpr auto kDripAfterStop = 30s;

struct Row {
  std::string name;
  int idle = 0;
  int dripping = 0;
};

struct Outcome {
  int opened = 0;
  int reopened = 0;
  int asked = 0;
  int answered = 0;
  double medianMs = 0;
  double p99Ms = 0;  // an unanswered request counts as the longest
  double stopMs = 0;
};

std::string SourceAddress(int index) {
  const int host = 2 + index / kConnectionsPerAddress;
  return "127.0." + std::to_string(host / 250) + "." + std::to_string(2 + host % 250);
}

// Opens `count` connections from 16 threads (a full backlog makes a connect
// wait up to its limit).
std::vector<std::unique_ptr<LoopbackConnection>> OpenMany(int port, int count, int first) {
  std::vector<std::unique_ptr<LoopbackConnection>> connections(static_cast<size_t>(count));
  std::atomic<int> next{0};
  std::vector<std::thread> openers;
  for (int thread = 0; thread < 16; ++thread) {
    openers.emplace_back([&] {
      for (int index = next++; index < count; index = next++) {
        connections[static_cast<size_t>(index)] =
            std::make_unique<LoopbackConnection>(port, SourceAddress(first + index), 1s);
      }
    });
  }
  for (std::thread& opener : openers) opener.join();
  return connections;
}

Outcome Run(const Row& row, kavrel::PlatformServices& services, kavrel::HostedFocuser& focuser) {
  kavrel::alpaca::AlpacaOptions options;
  options.port = 0;
  options.discovery = false;
  auto server = std::make_unique<kavrel::alpaca::AlpacaServer>(services, focuser.Queue(),
                                                               focuser.Object(), nullptr, options);
  server->Start();
  const int port = server->Port();
  Outcome outcome;

  auto idle = OpenMany(port, row.idle, 0);
  auto dripping = OpenMany(port, row.dripping, row.idle);
  for (const auto& set : {&idle, &dripping}) {
    for (const auto& connection : *set) outcome.opened += connection->Connected() ? 1 : 0;
  }
  // One byte per connection per second of a head that never ends; a
  // connection the server closed is opened again at once.
  // The drip goes on while the server stops, for at most kDripAfterStop.
  std::atomic<bool> dripDone{false};
  std::atomic<bool> stopping{false};
  Clock::time_point stopStart;
  std::atomic<int> reopened{0};
  std::thread drip([&] {
    const std::string head =
        "GET /api/v1/focuser/0/name HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nX-Slow: ";
    std::vector<size_t> sent(dripping.size(), 0);
    while (!dripDone) {
      if (stopping && Clock::now() - stopStart > kDripAfterStop) break;
      for (const auto& set : {&idle, &dripping}) {
        for (size_t index = 0; index < set->size() && !dripDone; ++index) {
          auto& connection = (*set)[index];
          if (connection->ClosedByServerNow()) {
            if (stopping) continue;
            connection = std::make_unique<LoopbackConnection>(
                port, SourceAddress(static_cast<int>(index) + (set == &idle ? 0 : row.idle)),
                100ms);
            ++reopened;
            if (set == &dripping) sent[index] = 0;
          }
          if (set == &dripping) {
            const size_t at = sent[index]++;
            const char byte = at < head.size() ? head[at] : 'a';
            connection->Send(std::string_view(&byte, 1));
          }
        }
      }
      for (int wait = 0; wait < 10 && !dripDone; ++wait) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(1s);

  std::vector<double> latencies;
  const std::string request = kavrel::e2e::GetRequest(port, "/api/v1/focuser/0/name");
  const auto phaseEnd = Clock::now() + kNormalPhase;
  while (outcome.asked < kNormalRequests && Clock::now() < phaseEnd) {
    if (outcome.asked > 0) std::this_thread::sleep_for(kNormalInterval);
    ++outcome.asked;
    const auto start = Clock::now();
    const auto reply = kavrel::e2e::RoundTrip(port, request, kNormalLimit);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (reply && reply->status == 200) {
      ++outcome.answered;
      latencies.push_back(ms);
    } else {
      latencies.push_back(std::chrono::duration<double, std::milli>(kNormalLimit).count());
    }
  }
  outcome.medianMs = Percentile(latencies, 0.5);
  outcome.p99Ms = Percentile(latencies, 0.99);

  stopStart = Clock::now();
  stopping = true;
  server.reset();
  outcome.stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stopStart).count();
  dripDone = true;
  drip.join();
  outcome.reopened = reopened;
  return outcome;
}

// Milliseconds from `signal` to the exit of `kavrel serve --simulate` holding
// 500 idle connections and 500 half heads; negative when it did not start.
double ExitAfterSignal(const std::filesystem::path& profile, int signal) {
  const int port = kavrel::bench::FreeLoopbackPort();
  std::vector<std::string> arguments{KAVREL_PROGRAM, "--profile", profile.string(),    "serve",
                                     "--simulate",   "--port",    std::to_string(port)};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  const std::string ask = kavrel::e2e::GetRequest(port, "/api/v1/focuser/0/name");
  bool up = false;
  for (int attempt = 0; attempt < 100 && !up; ++attempt) {
    std::this_thread::sleep_for(50ms);
    up = kavrel::e2e::RoundTrip(port, ask, 1s).has_value();
  }
  double ms = -1;
  if (up) {
    auto idle = OpenMany(port, 500, 0);
    auto halfHeads = OpenMany(port, 500, 500);
    for (const auto& connection : halfHeads) connection->Send("GET /api/v1/focuser/0/name HT");
    const auto start = Clock::now();
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  } else {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return ms;
}

}  // namespace

int main() {
  using namespace kavrel;
  const long files = e2e::RaiseOpenFileLimit();
  if (files < 2200) {
    std::cerr << "slow clients bench: needs 2200 open files, the limit is " << files << "\n";
    return 1;
  }
  char pattern[] = "/tmp/kavrel-slow-clients-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::cerr << "slow clients bench: cannot make a profile directory\n";
    return 1;
  }
  const std::filesystem::path profileDirectory = pattern;
  {
    PtyServer simulator{ControllerConfig{}};
    PosixOptions posix;
    posix.profileDirectory = profileDirectory;
    posix.devicePath = simulator.DevicePath();
    PosixStack stack(posix);
    PosixServices& services = stack.Services();
    auto focuser = std::make_unique<HostedFocuser>(services);
    focuser->Calls().Wait([hosted = focuser.get()] { hosted->Object().Link(true); });
    std::cout << "Alpaca server under slow clients; normal "
              << "client: up to " << kNormalRequests << " GET name on fresh connections within "
              << kNormalPhase.count() << " s, " << kNormalLimit.count()
              << " s limit each (a miss counts as " << kNormalLimit.count() << " s)\n\n";
    std::cout
        << "| slow connections | opened | reopened | answered | median ms | p99 ms | stop ms |\n";
    std::cout << "|---|---|---|---|---|---|---|\n";
    for (const Row& row :
         {Row{"none", 0, 0}, Row{"1000 idle", 1000, 0}, Row{"1000 drip-feeding heads", 0, 1000},
          Row{"500 idle + 500 drip-feeding", 500, 500}}) {
      const Outcome outcome = Run(row, services, *focuser);
      std::cout << std::fixed << std::setprecision(1) << "| " << row.name << " | " << outcome.opened
                << " | " << outcome.reopened << " | " << outcome.answered << "/" << outcome.asked
                << " | " << outcome.medianMs << " | " << outcome.p99Ms << " | " << outcome.stopMs
                << " |" << std::endl;
    }
    focuser.reset();
  }
  std::cout << "\n| kavrel serve --simulate with 500 idle + 500 half heads | exit ms |\n";
  std::cout << "|---|---|\n";
  for (const auto& [name, signal] : {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}}) {
    std::cout << std::fixed << std::setprecision(1) << "| " << name << " | "
              << ExitAfterSignal(profileDirectory, signal) << " |" << std::endl;
  }
  std::filesystem::remove_all(profileDirectory);
  return 0;
}
