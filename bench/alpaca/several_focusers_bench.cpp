// Several focusers in one `kavrel serve`. A halt on focuser 0 (a simulated
// controller) while focuser 1's controller never answers and clients keep
// asking it, beside the same server serving focuser 0 alone: the latency of
// PUT halt (p50, p99, max). Then `kavrel halt` from another shell, through
// focuser 0's halt channel (RequestHalt on its socket): alone, beside a
// busy network thread, and while the network thread waits on a log nobody
// reads. Then GET position and GET ismoving under wrk
// with both focusers on simulated controllers and linked (device 0 asked,
// then both devices at once), beside focuser 0 served alone. Then the
// threads and resident memory of serve with 1, 2 and 8 focusers, each on a
// pseudo-terminal nobody answers: the simulators (and their threads) are in
// this process, so the server's count is its own, against main + network +
// one apartment per focuser. Closing "target:" lines for ./dev bench.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "free_loopback_port.h"
#include "percentile.h"
#include "platform/posix/halt_channel/halt_channel_address.h"
#include "platform/posix/halt_channel/halt_channel_client.h"
#include "process_footprint.h"
#include "silent_line.h"
#include "simulator/pty_server.h"
#include "support/loopback_client.h"
#include "temporary_directory.h"
#include "wrk_runner.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Standard error to `errorDescriptor`, or to /dev/null.
pid_t Spawn(std::vector<std::string> arguments, int errorDescriptor = -1) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (errorDescriptor >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errorDescriptor, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

int RunKavrel(const std::filesystem::path& profile, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {KAVREL_PROGRAM, "--profile", profile.string()});
  const pid_t child = Spawn(arguments);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The profile's focusers "Kavrel" on `main` and "guide" on `guide`.
void ConfigureTwo(const std::filesystem::path& profile, const std::string& main,
                  const std::string& guide) {
  RunKavrel(profile, {"config", "port", "1", main});
  RunKavrel(profile, {"config", "add", "guide"});
  RunKavrel(profile, {"config", "port", "1", guide, "--focuser", "guide"});
}

class Server {
 public:
  // With `unreadLog`, every request is logged to a standard error that
  // nobody reads (a pipe shrunk to one page): once it is full, the network
  // thread waits in a log line.
  Server(const std::filesystem::path& profile, std::vector<std::string> focusers,
         bool unreadLog = false)
      : m_Port(kavrel::bench::FreeLoopbackPort()) {
    std::vector<std::string> arguments{KAVREL_PROGRAM, "--profile", profile.string()};
    for (const std::string& name : focusers) arguments.insert(arguments.end(), {"--focuser", name});
    arguments.insert(arguments.end(), {"serve", "--port", std::to_string(m_Port)});
    int log[2] = {-1, -1};
    if (unreadLog && pipe2(log, O_CLOEXEC) == 0) {
      fcntl(log[0], F_SETPIPE_SZ, 4096);
      arguments.push_back("--log-requests");
      m_UnreadLog = log[0];
    }
    m_Pid = Spawn(arguments, log[1]);
    if (log[1] >= 0) close(log[1]);
    const std::string ask = kavrel::e2e::GetRequest(m_Port, "/management/v1/configureddevices");
    for (int attempt = 0; attempt < 200 && !m_Up; ++attempt) {
      std::this_thread::sleep_for(50ms);
      m_Up = kavrel::e2e::RoundTrip(m_Port, ask, 1s).has_value();
    }
  }
  ~Server() {
    // Its log's writes fail from now on, so that it can stop.
    if (m_UnreadLog >= 0) close(m_UnreadLog);
    if (m_Pid <= 0) return;
    kill(m_Pid, SIGINT);
    int status = 0;
    waitpid(m_Pid, &status, 0);
  }
  bool Up() const { return m_Up; }
  int Port() const { return m_Port; }
  kavrel::bench::ProcessFootprint Footprint() const { return kavrel::bench::FootprintOf(m_Pid); }

 private:
  int m_Port;
  pid_t m_Pid = -1;
  bool m_Up = false;
  int m_UnreadLog = -1;
};

std::string Put(int port, int device, const std::string& member, const std::string& form,
                std::chrono::milliseconds limit = 15s) {
  const auto reply = kavrel::e2e::RoundTrip(
      port,
      kavrel::e2e::PutRequest(port, "/api/v1/focuser/" + std::to_string(device) + "/" + member,
                              form),
      limit);
  return reply ? reply->body : std::string();
}

// Four clients keep focuser 1's queue full of connects to its silent
// controller while this lives.
class SilentClients {
 public:
  explicit SilentClients(int port) {
    for (int client = 0; client < 4; ++client) {
      m_Clients.emplace_back([this, port, client] {
        while (m_Going)
          Put(port, 1, "connected", "Connected=True&ClientID=" + std::to_string(10 + client));
      });
    }
    std::this_thread::sleep_for(500ms);  // their connects wait on the silent line now
  }
  ~SilentClients() {
    m_Going = false;
    for (std::thread& client : m_Clients) client.join();
  }

 private:
  std::atomic<bool> m_Going{true};
  std::vector<std::thread> m_Clients;
};

struct HaltRow {
  std::vector<double> milliseconds;
  int failed = 0;
  int movesRefused = 0;
};

// `rounds` moves of focuser 0, each halted at once; while `busySilent`,
// four clients keep focuser 1's queue full of connects to its silent controller.
HaltRow MeasureHalts(int port, bool busySilent, int rounds) {
  HaltRow row;
  Put(port, 0, "connected", "Connected=True&ClientID=1");
  std::optional<SilentClients> busy;
  if (busySilent) busy.emplace(port);
  for (int round = 0; round < rounds; ++round) {
    const std::string moved = Put(
        port, 0, "move", "ClientID=1&Position=" + std::to_string(round % 2 == 0 ? 25000 : 15000));
    if (moved.find("\"ErrorNumber\":0") == std::string::npos) ++row.movesRefused;
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = Put(port, 0, "halt", "ClientID=1");
    row.milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (answer.find("\"ErrorNumber\":0") == std::string::npos) ++row.failed;
  }
  busy.reset();
  return row;
}

struct GetRow {
  std::string served;
  std::string asked;
  std::vector<kavrel::bench::WrkResult> results;  // one per device asked
};

// wrk on GET `member` of each of `devices` at once, `connections` each.
std::vector<kavrel::bench::WrkResult> MeasureGets(int port, const std::string& member,
                                                  const std::vector<int>& devices, int connections,
                                                  const std::filesystem::path& script) {
  std::vector<kavrel::bench::WrkResult> results(devices.size());
  std::vector<std::thread> runs;
  for (size_t index = 0; index < devices.size(); ++index) {
    runs.emplace_back([&, index] {
      results[index] =
          kavrel::bench::RunWrk(connections,
                                "http://127.0.0.1:" + std::to_string(port) + "/api/v1/focuser/" +
                                    std::to_string(devices[index]) + "/" + member + "?ClientID=1",
                                5, script);
    });
  }
  for (std::thread& run : runs) run.join();
  return results;
}

struct ChannelRow {
  std::vector<double> milliseconds;
  int failed = 0;
};

// `rounds` halts of focuser 0 through its halt channel, as `kavrel halt` in
// another shell asks; each after a move to alternate ends when `move`.
ChannelRow MeasureChannelHalts(int port, const std::filesystem::path& socket, bool move,
                               int rounds) {
  ChannelRow row;
  for (int round = 0; round < rounds; ++round) {
    if (move) {
      Put(port, 0, "move", "ClientID=1&Position=" + std::to_string(round % 2 == 0 ? 25000 : 15000));
    }
    const auto start = std::chrono::steady_clock::now();
    const std::optional<kavrel::HaltChannelReply> reply = kavrel::RequestHalt(socket, 15s);
    row.milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (!reply || reply->answer.kind != kavrel::halt_channel::Answer::Kind::kHalted) ++row.failed;
  }
  return row;
}

std::filesystem::path NewProfile() {
  std::filesystem::path profile = kavrel::bench::NewTemporaryDirectory("kavrel-bench");
  if (profile.empty()) throw std::runtime_error("no temporary directory");
  return profile;
}

}  // namespace

int main() {
  constexpr int kRounds = 200;
  std::cout << "## Halt on focuser 0 (simulated), " << kRounds << " moves each halted at once\n\n"
            << "| served | focuser 1 | p50 ms | p99 ms | max ms | halts not ErrorNumber 0 | moves "
               "refused |\n"
            << "|---|---|---|---|---|---|---|\n";
  {
    const std::filesystem::path profile = NewProfile();
    kavrel::ControllerConfig config;
    config.startPosition = 20000;
    kavrel::PtyServer simulated(config);
    kavrel::bench::SilentLine silent;
    ConfigureTwo(profile, simulated.DevicePath(), silent.Device());
    for (const bool both : {false, true}) {
      Server server(profile,
                    both ? std::vector<std::string>{} : std::vector<std::string>{"Kavrel"});
      if (!server.Up()) {
        std::cout << "| server did not start |\n";
        continue;
      }
      const HaltRow row = MeasureHalts(server.Port(), both, kRounds);
      std::cout << std::fixed << std::setprecision(2) << "| "
                << (both ? "2 focusers" : "focuser 0 alone") << " | "
                << (both ? "silent, 4 clients waiting on it" : "not served") << " | "
                << kavrel::bench::Percentile(row.milliseconds, 0.5) << " | "
                << kavrel::bench::Percentile(row.milliseconds, 0.99) << " | "
                << kavrel::bench::Percentile(row.milliseconds, 1.0) << " | " << row.failed << " | "
                << row.movesRefused << " |\n";
    }
    std::filesystem::remove_all(profile);
  }

  std::cout
      << "\n## kavrel halt from another shell on focuser 0 (its halt channel, on serve's main "
         "thread), "
      << kRounds << " halts each; focuser 1 on a silent line\n\n"
      << "| while | p50 ms | p99 ms | max ms | not halted | Alpaca PUT halt meanwhile |\n"
      << "|---|---|---|---|---|---|\n";
  {
    const std::filesystem::path profile = NewProfile();
    const std::filesystem::path runtime = profile / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> previousRuntime =
        previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    kavrel::ControllerConfig config;
    config.startPosition = 20000;
    kavrel::PtyServer simulated(config);
    kavrel::bench::SilentLine silent;
    ConfigureTwo(profile, simulated.DevicePath(), silent.Device());
    const std::filesystem::path socket =
        runtime / "kavrel" /
        kavrel::HaltChannelName(kavrel::CanonicalDevicePath(simulated.DevicePath()));
    const auto print = [](const std::string& label, const ChannelRow& row,
                          const std::string& alpacaHalt) {
      std::cout << std::fixed << std::setprecision(2) << "| " << label << " | "
                << kavrel::bench::Percentile(row.milliseconds, 0.5) << " | "
                << kavrel::bench::Percentile(row.milliseconds, 0.99) << " | "
                << kavrel::bench::Percentile(row.milliseconds, 1.0) << " | " << row.failed << " | "
                << alpacaHalt << " |\n";
    };
    // Linked by a client, so that the port is open and its socket there.
    const auto link = [&socket](int port) {
      Put(port, 0, "connected", "Connected=True&ClientID=1");
      for (int attempt = 0; attempt < 100 && !std::filesystem::exists(socket); ++attempt) {
        std::this_thread::sleep_for(50ms);
      }
      return std::filesystem::exists(socket);
    };
    {
      Server server(profile, {});
      if (!server.Up() || !link(server.Port())) {
        std::cout << "| server did not start or link |\n";
      } else {
        print("nothing else; each after a PUT move",
              MeasureChannelHalts(server.Port(), socket, true, kRounds), "answered");
        const std::filesystem::path script = profile / "check.lua";
        kavrel::bench::WriteWrkScript(script, true);
        SilentClients waiting(server.Port());
        std::thread load([&] {
          kavrel::bench::RunWrk(64,
                                "http://127.0.0.1:" + std::to_string(server.Port()) +
                                    "/api/v1/focuser/0/ismoving?ClientID=1",
                                8, script);
        });
        std::this_thread::sleep_for(500ms);
        print(
            "4 clients waiting on focuser 1, wrk 64 connections on GET ismoving of focuser 0; "
            "each after a PUT move",
            MeasureChannelHalts(server.Port(), socket, true, kRounds), "answered");
        load.join();
      }
    }
    {
      Server server(profile, {}, true);
      if (!server.Up() || !link(server.Port())) {
        std::cout << "| server did not start or link |\n";
      } else {
        bool blocked = false;
        for (int request = 0; request < 20000 && !blocked; ++request) {
          blocked =
              !kavrel::e2e::RoundTrip(
                   server.Port(),
                   kavrel::e2e::GetRequest(server.Port(), "/api/v1/focuser/0/ismoving?ClientID=1"),
                   2s)
                   .has_value();
        }
        const bool putAnswered = !Put(server.Port(), 0, "halt", "ClientID=1", 2s).empty();
        print(std::string("serve's request log unread, ") +
                  (blocked ? "its network thread waiting in a log line"
                           : "but its network thread never waited") +
                  "; motor at rest",
              MeasureChannelHalts(server.Port(), socket, false, kRounds),
              putAnswered ? "answered" : "no answer in 2 s");
      }
    }
    if (previousRuntime) {
      setenv("XDG_RUNTIME_DIR", previousRuntime->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(profile);
  }

  std::cout << "\n## GET throughput, focusers on simulated controllers, each linked by one "
               "client; wrk 5 s per row\n\n"
            << "| request | connections per device | served | asked | requests/s device 0 | "
               "requests/s device 1 | total requests/s | p99 device 0 | not ErrorNumber 0 |\n"
            << "|---|---|---|---|---|---|---|---|---|\n";
  {
    const std::filesystem::path profile = NewProfile();
    const std::filesystem::path script = profile / "check.lua";
    kavrel::bench::WriteWrkScript(script, true);
    kavrel::PtyServer mainController(kavrel::ControllerConfig{});
    kavrel::PtyServer guideController(kavrel::ControllerConfig{});
    ConfigureTwo(profile, mainController.DevicePath(), guideController.DevicePath());
    // Printed grouped by request and connections once both servers have run.
    std::map<std::pair<std::string, int>, std::vector<std::string>> lines;
    bool wrkRan = true;
    for (const bool both : {false, true}) {
      if (!wrkRan) break;
      Server server(profile,
                    both ? std::vector<std::string>{} : std::vector<std::string>{"Kavrel"});
      const std::vector<int> linked = both ? std::vector<int>{0, 1} : std::vector<int>{0};
      bool ready = server.Up();
      for (const int device : linked) {
        ready = ready && Put(server.Port(), device, "connected", "Connected=True&ClientID=1")
                                 .find("\"ErrorNumber\":0") != std::string::npos;
      }
      if (!ready) {
        std::cout << "| " << (both ? "2 focusers" : "focuser 0 alone")
                  << " | server did not start or link |\n";
        continue;
      }
      const std::vector<std::vector<int>> askings =
          both ? std::vector<std::vector<int>>{{0}, {0, 1}} : std::vector<std::vector<int>>{{0}};
      for (const char* member : {"position", "ismoving"}) {
        for (const int connections : {1, 16}) {
          for (const std::vector<int>& asked : askings) {
            const std::vector<kavrel::bench::WrkResult> results =
                MeasureGets(server.Port(), member, asked, connections, script);
            double total = 0;
            long failures = 0;
            for (const kavrel::bench::WrkResult& result : results) {
              if (!result.ran) {
                std::cerr << "several focusers bench: wrk did not run (./dev bench installs it "
                             "from tools/packages/bench.txt): "
                          << result.output << "\n";
                wrkRan = false;
              }
              total += result.requestsPerSecond;
              failures += result.failures;
            }
            if (!wrkRan) break;
            std::ostringstream line;
            line << std::fixed << std::setprecision(0) << "| GET " << member << " | " << connections
                 << " | " << (both ? "2 focusers, both linked" : "focuser 0 alone") << " | "
                 << (asked.size() == 2 ? "devices 0 and 1 at once" : "device 0") << " | "
                 << results[0].requestsPerSecond << " | "
                 << (results.size() > 1 ? std::to_string(std::lround(results[1].requestsPerSecond))
                                        : std::string("-"))
                 << " | " << total << " | " << results[0].p99 << " | " << failures << " |";
            lines[{member, connections}].push_back(line.str());
          }
        }
      }
    }
    for (const char* member : {"position", "ismoving"}) {
      for (const int connections : {1, 16}) {
        for (const std::string& line : lines[{member, connections}]) std::cout << line << "\n";
      }
    }
    std::filesystem::remove_all(profile);
  }

  std::vector<std::string> targets;
  std::cout << "\n## Threads and resident memory of serve (each focuser on a silent line)\n\n"
            << "| focusers | threads | target (2 + N) | RSS MiB |\n|---|---|---|---|\n";
  for (const int count : {1, 2, 8}) {
    const std::filesystem::path profile = NewProfile();
    std::vector<std::unique_ptr<kavrel::bench::SilentLine>> lines;
    for (int index = 0; index < count; ++index) {
      lines.push_back(std::make_unique<kavrel::bench::SilentLine>());
      const std::string name = index == 0 ? "Kavrel" : "f" + std::to_string(index);
      if (index > 0) RunKavrel(profile, {"config", "add", name});
      RunKavrel(profile, {"config", "port", "1", lines.back()->Device(), "--focuser", name});
    }
    Server server(profile, {});
    if (!server.Up()) {
      std::cout << "| " << count << " | server did not start |\n";
      targets.push_back("serve with " + std::to_string(count) +
                        " focusers: did not start (missed)");
      continue;
    }
    std::this_thread::sleep_for(1s);
    const auto [threads, resident] = server.Footprint();
    std::cout << std::fixed << std::setprecision(1) << "| " << count << " | " << threads << " | "
              << 2 + count << " | " << resident / 1024.0 << " |\n";
    targets.push_back("serve threads with " + std::to_string(count) +
                      (count == 1 ? " focuser" : " focusers") + " at most 2 + " +
                      std::to_string(count) + ": " + std::to_string(threads) +
                      (threads <= 2 + count ? " (met)" : " (missed)"));
    if (count == 8) {
      std::ostringstream memory;
      memory << std::fixed << std::setprecision(1)
             << "serve resident memory with 8 focusers under 20 MB: " << resident / 1024.0 << " MB"
             << (resident < 20 * 1024 ? " (met)" : " (missed)");
      targets.push_back(memory.str());
    }
    std::filesystem::remove_all(profile);
  }
  std::cout << "\n";
  for (const std::string& target : targets) std::cout << "target: " << target << "\n";
  return 0;
}
