// Benchmark of the Alpaca server: the whole `kavrel serve --simulate` stack
// in this process (simulated controller on a pty, POSIX serial and profile,
// event loop, driver, HTTP server on loopback), a client connected, then wrk
// for GET ismoving, GET name and GET position at 1, 16 and 64 connections,
// side by side with nginx (Debian's, one worker, a static file of the same
// size as the ismoving reply) started and stopped here. Every Alpaca reply
// is checked for ErrorNumber 0 and the others are counted. Then the latency
// of a new client's PUT halt while one address holds all of its connections
// (halt_under_attack.h), and the threads and resident memory of the process.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alpaca/alpaca_server.h"
#include "driver/hosted_focuser.h"
#include "free_loopback_port.h"
#include "halt_under_attack.h"
#include "platform/posix/posix_stack.h"
#include "simulator/pty_server.h"
#include "support/loopback_client.h"
#include "wrk_runner.h"

extern char** environ;

namespace {

using kavrel::bench::RunWrk;
using kavrel::bench::WrkResult;

int Spawn(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  return spawned == 0 ? child : -1;
}

// Debian's nginx with one worker, serving one static file, in its own
// directory; stopped (and waited for) when this goes.
class Nginx {
 public:
  Nginx(const std::filesystem::path& directory, const std::string& fileBody)
      : m_Port(kavrel::bench::FreeLoopbackPort()) {
    std::filesystem::create_directories(directory / "html");
    std::ofstream(directory / "html" / "ismoving") << fileBody;
    std::ofstream(directory / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << (directory / "nginx.pid").string()
        << ";\nerror_log " << (directory / "error.log").string()
        << ";\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << directory.string() << ";\n"
        << "  default_type application/json;\n  server {\n    listen 127.0.0.1:" << m_Port
        << ";\n    root " << (directory / "html").string() << ";\n  }\n}\n";
    m_Pid = Spawn({"nginx", "-p", directory.string(), "-c", (directory / "nginx.conf").string()});
    // Ready once it accepts a connection.
    for (int attempt = 0; m_Pid > 0 && attempt < 200 && !Accepts(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~Nginx() {
    if (m_Pid <= 0) return;
    kill(m_Pid, SIGQUIT);
    int status = 0;
    waitpid(m_Pid, &status, 0);
  }
  bool Running() const { return m_Pid > 0; }
  int Port() const { return m_Port; }

 private:
  bool Accepts() const { return kavrel::e2e::LoopbackConnection(m_Port).Connected(); }
  int m_Port;
  int m_Pid = -1;
};

// A request on a fresh connection from 127.0.0.1: the reply's body, or nothing
// when the server closed or 5 s passed.
std::optional<std::string> Exchange(int port, const std::string& request) {
  const auto reply = kavrel::e2e::RoundTrip(port, request, std::chrono::seconds(5));
  if (!reply) return std::nullopt;
  return reply->body;
}

std::string Put(int port, const std::string& member, const std::string& form) {
  return kavrel::e2e::PutRequest(port, "/api/v1/focuser/0/" + member, form);
}

struct Memory {
  long threads = 0;
  long residentKilobytes = 0;
};

Memory ThisProcess() {
  std::ifstream status("/proc/self/status");
  Memory memory;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) memory.threads = std::stol(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) memory.residentKilobytes = std::stol(line.substr(6));
  }
  return memory;
}

constexpr const char* kUsage = R"(Usage: kavrel_bench_alpaca [--table NAME]...

Benchmarks the Alpaca server in this process and prints its tables, then a
"target:" line per measured goal. Without --table, every table:
  get     GET ismoving, name and position under wrk at 1, 16 and 64
          connections, beside nginx; then the process's threads and memory
  halt    a new client's PUT halt while 127.0.0.1 holds all of its
          connections (none, idle, drip-fed heads, busy with requests)
  paced   GET position with the controller paced as a 9600-baud line
Needs wrk and nginx (tools/packages/bench.txt) for get and paced.
)";

}  // namespace

int main(int argc, char** argv) {
  using namespace kavrel;
  const std::set<std::string> known{"get", "halt", "paced"};
  std::set<std::string> tables;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (argument == "--table" && index + 1 < argc && known.count(argv[index + 1]) != 0) {
      tables.insert(argv[++index]);
      continue;
    }
    std::cerr << "alpaca bench: "
              << (argument == "--table" ? "--table takes get, halt or paced"
                                        : "unknown argument '" + argument + "'")
              << "\n\n"
              << kUsage;
    return 2;
  }
  const auto wanted = [&tables](const std::string& table) {
    return tables.empty() || tables.count(table) != 0;
  };
  char pattern[] = "/tmp/kavrel-alpaca-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::cerr << "alpaca bench: cannot make a working directory\n";
    return 1;
  }
  const std::filesystem::path directory = pattern;
  const std::filesystem::path profileDirectory = directory / "profile";
  std::filesystem::create_directories(profileDirectory);
  const std::filesystem::path checking = directory / "check.lua";
  const std::filesystem::path plain = directory / "plain.lua";
  bench::WriteWrkScript(checking, true);
  bench::WriteWrkScript(plain, false);
  int status = 0;
  {
    // Counts the stops the controller receives, so that a halt is seen to reach it.
    std::atomic<int> stopsReceived{0};
    PtyServer simulator{
        ControllerConfig{}, [&stopsReceived](const FrameLogEntry& entry) {
          if (entry.direction == FrameDirection::kReceived && entry.frame == ":FQ#") {
            ++stopsReceived;
          }
        }};
    PosixOptions posix;
    posix.profileDirectory = profileDirectory;
    posix.devicePath = simulator.DevicePath();
    PosixStack stack(posix);
    PosixServices& services = stack.Services();
    std::vector<std::string> targets;
    {
      HostedFocuser focuser(services);
      alpaca::AlpacaOptions options;
      options.port = 0;
      options.discovery = false;
      alpaca::AlpacaServer server(services, focuser.Queue(), focuser.Object(), nullptr, options);
      server.Start();
      const int port = server.Port();
      const Memory idle = ThisProcess();
      // A client connected, as a real one would be: its ClientID on every request.
      const std::optional<std::string> connected =
          Exchange(port, Put(port, "connected", "Connected=True&ClientID=1"));
      if (!connected || connected->find("\"ErrorNumber\":0,") == std::string::npos) {
        std::cerr << "alpaca bench: the client could not connect: " << connected.value_or("")
                  << "\n";
        return 1;
      }
      Memory loaded;
      if (wanted("get")) {
        const std::optional<std::string> isMoving =
            Exchange(port, e2e::GetRequest(port, "/api/v1/focuser/0/ismoving?ClientID=1"));
        Nginx nginx(directory / "nginx", isMoving.value_or(""));
        if (!nginx.Running()) {
          std::cerr << "alpaca bench: nginx did not start (./dev bench installs it from "
                       "tools/packages/bench.txt)\n";
          return 1;
        }
        const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/focuser/0/";
        std::cout << "Alpaca server (one event thread and the driver's apartment), simulated "
                     "controller on a pty, one client connected; nginx: one worker, a static file "
                     "of the ismoving reply's size; wrk 5 s per row\n\n";
        std::cout << "| request | connections | requests/s | p99 | not ErrorNumber 0 | nginx "
                     "requests/s | nginx p99 | x nginx |\n";
        std::cout << "|---|---|---|---|---|---|---|---|\n";
        std::map<int, double> nginxRate;
        std::map<int, std::string> nginxP99;
        for (int connections : {1, 16, 64}) {
          const WrkResult result =
              RunWrk(connections, "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/ismoving",
                     5, plain);
          nginxRate[connections] = result.requestsPerSecond;
          nginxP99[connections] = result.p99;
        }
        for (const char* member : {"ismoving", "name", "position"}) {
          for (int connections : {1, 16, 64}) {
            const WrkResult result =
                RunWrk(connections, base + member + "?ClientID=1", 5, checking);
            if (!result.ran) {
              std::cerr << "alpaca bench: wrk did not run (./dev bench installs it from "
                           "tools/packages/bench.txt):\n"
                        << result.output;
              status = 1;
              break;
            }
            loaded = ThisProcess();
            const double ratio =
                nginxRate[connections] > 0 ? result.requestsPerSecond / nginxRate[connections] : 0;
            std::ostringstream ratioText;
            ratioText << std::fixed << std::setprecision(2) << ratio;
            std::cout << "| GET " << member << " | " << connections << " | " << std::fixed
                      << std::setprecision(0) << result.requestsPerSecond << " | " << result.p99
                      << " | " << result.failures << " | " << nginxRate[connections] << " | "
                      << nginxP99[connections] << " | " << ratioText.str() << " |" << std::endl;
            if (std::string(member) != "position") {
              targets.push_back("GET " + std::string(member) + " at " +
                                std::to_string(connections) + " connections at least 0.5x nginx: " +
                                ratioText.str() + "x" + (ratio >= 0.5 ? " (met)" : " (missed)"));
            }
            if (result.failures != 0) {
              targets.push_back("GET " + std::string(member) + " at " +
                                std::to_string(connections) + " connections every reply a " +
                                "success: " + std::to_string(result.failures) +
                                " were not (missed)");
            }
          }
          if (status != 0) break;
        }
      }

      // A new client's halt while 127.0.0.1 holds all of its connections.
      if (wanted("halt")) {
        for (std::string& target : bench::MeasureHaltUnderAttack(
                 port, static_cast<int>(options.maxConnectionsPerAddress), stopsReceived)) {
          targets.push_back(std::move(target));
        }
      }

      if (wanted("get")) {
        std::cout << "\n| process | threads | resident MB |\n|---|---|---|\n";
        std::cout << std::setprecision(1) << "| idle | " << idle.threads << " | "
                  << idle.residentKilobytes / 1024.0 << " |\n| after the load | " << loaded.threads
                  << " | " << loaded.residentKilobytes / 1024.0 << " |\n";
        std::cout << "(the process also holds the simulator's pty thread: serve on a real port "
                     "has one thread fewer)\n\n";
        std::ostringstream threadLine;
        threadLine << "serve with the simulator at most 4 threads under load: " << loaded.threads
                   << (loaded.threads <= 4 ? " (met)" : " (missed)");
        targets.push_back(threadLine.str());
        std::ostringstream memoryLine;
        memoryLine << "resident memory under load below 20 MB: " << std::fixed
                   << std::setprecision(1) << loaded.residentKilobytes / 1024.0 << " MB"
                   << (loaded.residentKilobytes < 20 * 1024 ? " (met)" : " (missed)");
        targets.push_back(memoryLine.str());
      }
    }
    // GET position with the controller paced as a 9600-baud line: each
    // answer is a GP transaction, so the line, not the server, sets the rate.
    if (wanted("paced")) {
      PtyServer pacedSimulator(ControllerConfig{}, {}, PtyLine(9600));
      PosixOptions pacedOptions = posix;
      pacedOptions.devicePath = pacedSimulator.DevicePath();
      PosixStack pacedStack(pacedOptions);
      HostedFocuser pacedFocuser(pacedStack.Services());
      alpaca::AlpacaOptions pacedServerOptions;
      pacedServerOptions.port = 0;
      pacedServerOptions.discovery = false;
      alpaca::AlpacaServer paced(pacedStack.Services(), pacedFocuser.Queue(), pacedFocuser.Object(),
                                 nullptr, pacedServerOptions);
      paced.Start();
      const int pacedPort = paced.Port();
      const std::optional<std::string> linked =
          Exchange(pacedPort, Put(pacedPort, "connected", "Connected=True&ClientID=1"));
      if (!linked || linked->find("\"ErrorNumber\":0,") == std::string::npos) {
        std::cerr << "alpaca bench: the client could not connect to the paced controller: "
                  << linked.value_or("") << "\n";
        status = 1;
      } else {
        // GP and its reply, 9 bytes each way at 9600 baud: 9.375 ms.
        constexpr double kWireLimit = 1000.0 / 9.375;
        std::cout << "\n| GET position, controller paced at 9600 baud | connections | "
                     "requests/s | p99 | not ErrorNumber 0 | of the wire limit (107/s) |\n";
        std::cout << "|---|---|---|---|---|---|\n";
        const std::string pacedBase =
            "http://127.0.0.1:" + std::to_string(pacedPort) + "/api/v1/focuser/0/";
        for (int connections : {1, 16, 64}) {
          const WrkResult result =
              RunWrk(connections, pacedBase + "position?ClientID=1", 5, checking);
          std::cout << "| GET position | " << connections << " | " << std::fixed
                    << std::setprecision(0) << result.requestsPerSecond << " | " << result.p99
                    << " | " << result.failures << " | "
                    << result.requestsPerSecond / kWireLimit * 100 << " % |" << std::endl;
        }
      }
      paced.Stop();
    }
    for (const std::string& target : targets) std::cout << "target: " << target << "\n";
  }
  std::filesystem::remove_all(directory);
  return status;
}
