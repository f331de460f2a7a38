// Shared by the kavrel program's end-to-end tests (one file per command):
// its own process, the real serial code and profile files, and the simulated
// controller on a pseudo-terminal (or a pseudo-terminal nobody answers).
// Waits are for I/O, with generous timeouts; no durations are asserted. A few
// tests run the controller at a 9600-baud line's pace, as at a telescope; the
// rest at pty speed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "simulator/pty_server.h"
#include "subprocess.h"
#include "support/loopback_client.h"
#include "tmux_session.h"

namespace kavrel::e2e {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// The frames a simulated controller received, collected from its frame log.
class ControllerWire {
 public:
  PtyServer::FrameLogCallback Callback() {
    return [this](const FrameLogEntry& entry) {
      if (entry.direction != FrameDirection::kReceived) return;
      std::lock_guard lock(m_Mutex);
      m_Frames.push_back(entry.frame);
    };
  }
  std::vector<std::string> Received() const {
    std::lock_guard lock(m_Mutex);
    return m_Frames;
  }
  // Whether `frame` arrives, among the frames after the first `after`: a
  // frame without a reply may still be in the pty when the call that sent it
  // has been answered.
  bool WaitFor(const std::string& frame, size_t after = 0) const {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      const auto frames = Received();
      if (frames.size() > after && std::find(frames.begin() + static_cast<std::ptrdiff_t>(after),
                                             frames.end(), frame) != frames.end()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  mutable std::mutex m_Mutex;
  std::vector<std::string> m_Frames;
};

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrel-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_Profile = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_Profile); }

  // kavrel with this test's profile directory and, when given, the device.
  Result Kavrel(std::vector<std::string> arguments, const std::string& device = "") {
    std::vector<std::string> full{"--profile", m_Profile.string()};
    if (!device.empty()) full.insert(full.end(), {"--device", device});
    full.insert(full.end(), arguments.begin(), arguments.end());
    return RunKavrel(full);
  }
  void Set(const std::string& key, const std::string& value) {
    const Result result = Kavrel({"config", "set", key, value});
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  std::filesystem::path m_Profile;
};

inline ControllerConfig Absolute() {
  ControllerConfig config;
  config.startPosition = 20000;
  config.fastSpeed = 20000;
  return config;
}

// The port of `kavrel serve` once it has printed its banner; 0 when none
// came.
inline int ServedPort(Subprocess& serve) {
  if (!serve.WaitForOutput("http://127.0.0.1:", std::chrono::seconds(30))) return 0;
  std::smatch match;
  const std::string banner = serve.Out();
  return std::regex_search(banner, match, std::regex(R"(127\.0\.0\.1:(\d+)/)"))
             ? std::stoi(match[1])
             : 0;
}

// A pseudo-terminal that nobody answers: the test holds the controller's end
// and reads what the program sends.
class SilentController {
 public:
  SilentController() : m_Master(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (m_Master < 0 || ::grantpt(m_Master) != 0 || ::unlockpt(m_Master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    m_Device = ::ptsname(m_Master);
  }
  ~SilentController() { ::close(m_Master); }
  const std::string& Device() const { return m_Device; }
  // Reads until `text` has arrived (or 60 s passed) and returns all read so far.
  std::string ReadUntil(const std::string& text) {
    for (int attempt = 0; attempt < 6000 && m_Received.find(text) == std::string::npos; ++attempt) {
      pollfd waitFor{m_Master, POLLIN, 0};
      if (::poll(&waitFor, 1, 10) == 1) {
        char buffer[256];
        const ssize_t count = ::read(m_Master, buffer, sizeof buffer);
        if (count > 0) m_Received.append(buffer, static_cast<size_t>(count));
      }
    }
    return m_Received;
  }

 private:
  int m_Master;
  std::string m_Device;
  std::string m_Received;
};

}  // namespace kavrel::e2e
