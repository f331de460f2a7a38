// Benchmark of the Alpaca server in front of a controller that answers the
// link and then falls silent: a peer on a pseudo-terminal stands in for it.
// Five clients ask for the position at once; meanwhile GET name is timed, and
// then how long each of the five waited. Finally three callers wait while the
// server is stopped: how long the stop took, when they were answered, and
// when the driver was released.
// Prints what it measured; asserts nothing.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alpaca/alpaca_server.h"
#include "driver/hosted_focuser.h"
#include "platform/posix/posix_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Answers the frames of a link and of position reads until told to be silent.
class SilentPeer {
 public:
  SilentPeer() {
    m_Master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(m_Master);
    unlockpt(m_Master);
    m_Path = ptsname(m_Master);
    // Held open so the pseudo-terminal does not hang up between opens.
    m_Slave = open(m_Path.c_str(), O_RDWR | O_NOCTTY);
    m_Thread = std::thread([this] { Serve(); });
  }
  ~SilentPeer() {
    m_Stop = true;
    m_Thread.join();
    close(m_Slave);
    close(m_Master);
  }
  const std::string& Path() const { return m_Path; }
  void Silence() { m_Silent = true; }

 private:
  void Serve() {
    std::string received;
    while (!m_Stop) {
      char buffer[256];
      pollfd waitFor{m_Master, POLLIN, 0};
      if (poll(&waitFor, 1, 50) <= 0) continue;
      const ssize_t count = read(m_Master, buffer, sizeof buffer);
      if (count <= 0) continue;
      received.append(buffer, static_cast<size_t>(count));
      for (size_t end; (end = received.find('#')) != std::string::npos;) {
        const std::string frame = received.substr(0, end + 1);
        received.erase(0, end + 1);
        if (m_Silent) continue;
        const std::string command = frame.substr(frame.find(':') + 1, 2);
        std::string reply;
        if (command == "GM") reply = "01#";
        if (command == "GD") reply = "05#";
        if (command == "GR") reply = "L#";
        if (command == "GP") reply = "03E8#";
        if (command == "GI") reply = "00#";
        if (!reply.empty()) [[maybe_unused]]
          ssize_t written = write(m_Master, reply.data(), reply.size());
      }
    }
  }

  int m_Master = -1;
  int m_Slave = -1;
  std::string m_Path;
  std::atomic<bool> m_Silent{false};
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

struct Answer {
  double seconds = 0;
  int errorNumber = -1;
};

Answer GetPosition(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  const Clock::time_point start = Clock::now();
  auto result = client.Get("/api/v1/focuser/0/position?ClientID=1");
  Answer answer{SecondsSince(start), -1};
  if (result) answer.errorNumber = nlohmann::json::parse(result->body)["ErrorNumber"];
  return answer;
}

}  // namespace

int main() {
  using namespace kavrel;
  char pattern[] = "/tmp/kavrel-silent-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path profile = pattern;
  SilentPeer peer;
  PosixOptions posix;
  posix.profileDirectory = profile;
  posix.devicePath = peer.Path();
  // As `kavrel serve` does: its stop signal makes this readable, which ends a
  // receive that waits for the silent controller.
  const int stopped = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  posix.interruptDescriptor = stopped;
  std::optional<PosixStack> stack(std::in_place, posix);
  PosixServices& services = stack->Services();
  {
    std::optional<HostedFocuser> focuser;
    focuser.emplace(services);
    alpaca::AlpacaOptions options;
    options.port = 0;
    options.discovery = false;
    auto server = std::make_unique<alpaca::AlpacaServer>(services, focuser->Queue(),
                                                         focuser->Object(), nullptr, options);
    server->Start();
    const int port = server->Port();
    httplib::Client client("127.0.0.1", port);
    client.Put("/api/v1/focuser/0/connected", "Connected=True&ClientID=1",
               "application/x-www-form-urlencoded");

    peer.Silence();
    std::vector<std::future<Answer>> callers;
    for (int index = 0; index < 5; ++index) {
      callers.push_back(std::async(std::launch::async, [port] { return GetPosition(port); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> nameMilliseconds;
    for (int index = 0; index < 20; ++index) {
      const Clock::time_point start = Clock::now();
      client.Get("/api/v1/focuser/0/name");
      nameMilliseconds.push_back(SecondsSince(start) * 1000);
    }
    std::sort(nameMilliseconds.begin(), nameMilliseconds.end());
    std::printf("silent controller, 5 GET position queued\n");
    std::printf("  GET name meanwhile: median %.2f ms, slowest %.2f ms (20 calls)\n",
                nameMilliseconds[10], nameMilliseconds.back());
    for (std::future<Answer>& caller : callers) {
      const Answer answer = caller.get();
      std::printf("  GET position answered after %.2f s with 0x%X\n", answer.seconds,
                  static_cast<unsigned>(answer.errorNumber));
    }

    std::vector<std::future<Answer>> waiting;
    for (int index = 0; index < 3; ++index) {
      waiting.push_back(std::async(std::launch::async, [port] { return GetPosition(port); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Clock::time_point stopping = Clock::now();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t marked = write(stopped, &one, sizeof one);
    server->Stop();
    std::printf("server stop with 3 callers waiting: %.2f s\n", SecondsSince(stopping));
    for (std::future<Answer>& caller : waiting) {
      const Answer answer = caller.get();
      if (answer.errorNumber < 0) {
        std::printf("  waiting caller's connection closed after %.2f s\n", answer.seconds);
      } else {
        std::printf("  waiting caller answered after %.2f s with 0x%X\n", answer.seconds,
                    static_cast<unsigned>(answer.errorNumber));
      }
    }
    server.reset();
    // The driver goes on its own thread, once the transaction on the wire has ended.
    const Clock::time_point releasing = Clock::now();
    focuser.reset();
    std::printf("driver released %.2f s after the stop\n", SecondsSince(releasing));
  }
  stack.reset();
  close(stopped);
  std::filesystem::remove_all(profile);
  return 0;
}
