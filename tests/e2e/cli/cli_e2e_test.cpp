// The kavrel program end to end: its own process, the real serial code and
// profile files, and the simulated controller on a pseudo-terminal (or a
// pseudo-terminal nobody answers). Waits are for I/O, with generous
// timeouts; no durations are asserted. A few tests run the controller at a
// 9600-baud line's pace, as at a telescope; the rest at pty speed.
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
namespace {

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
  bool WaitFor(const std::string& frame) const {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      const auto frames = Received();
      if (std::find(frames.begin(), frames.end(), frame) != frames.end()) return true;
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

ControllerConfig Absolute() {
  ControllerConfig config;
  config.startPosition = 20000;
  config.fastSpeed = 20000;
  return config;
}

TEST_F(CliEndToEnd, StatusRunsTheLinkHandshake) {
  Set("Braking Delay", "10");
  Set("Resolution", "(X4) High");
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback(), PtyLine(9600));
  const Result result = Kavrel({"--json", "status"}, server.DevicePath());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto status = nlohmann::json::parse(result.out);
  EXPECT_EQ(status["Absolute"], true);
  EXPECT_EQ(status["Position"], 20000);
  EXPECT_EQ(status["IsMoving"], false);
  EXPECT_THAT(wire.Received(),
              ElementsAre(":GM#", ":GP#", ":GD#", ":SD0A#", ":GR#", ":RH#", ":GP#"));
  server.Inspect([](const ControllerModel& model) {
    EXPECT_EQ(model.BrakingDelay(), 10);
    EXPECT_EQ(model.Resolution(), ControllerResolution::kHigh);
  });
}

TEST_F(CliEndToEnd, AbsoluteMoveWithBacklashOvershootsAndComesBack) {
  Set("Backlash Enable", "True");
  Set("Backlash Steps", "100");
  Set("Final Direction", "In");
  Set("Move Out Speed", "Fast");
  Set("Move In Speed", "Fast");
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  const Result result = Kavrel({"move", "21000", "--json", "--trace"}, server.DevicePath());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out)["Position"], 21000);
  const auto frames = wire.Received();
  // Out to 21100 (0x526C), then back in to 21000 (0x5208).
  const auto overshoot = std::find(frames.begin(), frames.end(), ":SN526C#");
  const auto target = std::find(frames.begin(), frames.end(), ":SN5208#");
  ASSERT_NE(overshoot, frames.end());
  ASSERT_NE(target, frames.end());
  EXPECT_LT(overshoot, target);
  server.Inspect([](const ControllerModel& model) { EXPECT_EQ(model.Position(), 21000); });
  EXPECT_THAT(result.err, HasSubstr("-> :SN526C#"));
}

TEST_F(CliEndToEnd, TimedMoveTakesANegativeStepCount) {
  ControllerConfig config = Absolute();
  config.mode = ControllerMode::kTimed;
  ControllerWire wire;
  PtyServer server(config, wire.Callback(), PtyLine(9600));
  const Result result = Kavrel({"move", "-500"}, server.DevicePath());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Moved -500 steps"));
  ASSERT_TRUE(wire.WaitFor(":FQ#"));  // the last frame may still be in the pty
  const auto frames = wire.Received();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(frames.end() - 3, frames.end()),
              ElementsAre(":FS#", ":F-#", ":FQ#"));
  server.Inspect([](const ControllerModel& model) { EXPECT_FALSE(model.MotorRunning()); });
}

TEST_F(CliEndToEnd, InterruptDuringAMoveHaltsTheFocuser) {
  ControllerWire wire;
  PtyServer server(Absolute(),
                   wire.Callback());  // slow speed: 200 steps per second, a long way to go
  Subprocess move({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device", server.DevicePath(),
                   "move", "39000"});
  ASSERT_TRUE(wire.WaitFor(":FG#"));
  move.Signal(SIGINT);
  EXPECT_EQ(move.Wait(std::chrono::seconds(60)), 128 + SIGINT) << move.Err();
  EXPECT_THAT(move.Err(), HasSubstr("interrupted: the focuser was halted"));
  ASSERT_TRUE(wire.WaitFor(":FQ#"));
  EXPECT_EQ(wire.Received().back(), ":FQ#");
  server.Inspect([](const ControllerModel& model) {
    EXPECT_FALSE(model.MotorRunning());
    EXPECT_LT(model.Position(), 39000);
  });
}

TEST_F(CliEndToEnd, HaltStopsAMotorLeftRunning) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  {
    Subprocess move({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                     server.DevicePath(), "move", "39000"});
    ASSERT_TRUE(wire.WaitFor(":FG#"));
    move.Signal(SIGKILL);  // no chance to halt
    move.Wait(std::chrono::seconds(60));
  }
  server.Inspect([](const ControllerModel& model) { EXPECT_TRUE(model.MotorRunning()); });
  const Result result = Kavrel({"halt"}, server.DevicePath());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(wire.WaitFor(":FQ#"));
  EXPECT_EQ(wire.Received().back(), ":FQ#");
  server.Inspect([](const ControllerModel& model) { EXPECT_FALSE(model.MotorRunning()); });
}

// The driver's event loop asks for SCHED_FIFO; an ordinary user without
// RLIMIT_RTPRIO (here: root without CAP_SYS_NICE) runs normally. Either way
// the trace says once what the loop got.
TEST_F(CliEndToEnd, TraceSaysOnceWhatTheEventLoopGot) {
  ASSERT_EQ(::geteuid(), 0u) << "run as root, so that SCHED_FIFO is granted";
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  const std::vector<std::string> status{"--profile",         m_Profile.string(), "--device",
                                        server.DevicePath(), "--trace",          "status"};
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{KAVREL_PROGRAM}, "trace event loop: SCHED_FIFO priority 10, "},
      {{"/usr/bin/setpriv", "--bounding-set", "-sys_nice", "--inh-caps", "-sys_nice",
        KAVREL_PROGRAM},
       "trace event loop: normal scheduling (SCHED_FIFO not permitted"}};
  for (const auto& [command, expected] : runs) {
    std::vector<std::string> full = command;
    full.insert(full.end(), status.begin(), status.end());
    Subprocess kavrel(full);
    ASSERT_EQ(kavrel.Wait(std::chrono::seconds(60)), 0) << kavrel.Err();
    const std::string err = kavrel.Err();
    EXPECT_THAT(err, HasSubstr(expected));
    EXPECT_THAT(err, ::testing::ContainsRegex("timer slack [01] ns"));
    EXPECT_EQ(err.find("trace event loop:"), err.rfind("trace event loop:")) << err;
  }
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

TEST_F(CliEndToEnd, SilentControllerFailsTheLinkNamingTheDeviceAndWhy) {
  SilentController controller;
  const Result result = Kavrel({"status"}, controller.Device());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(
      result.err,
      "error: The focuser is not connected to the specified COM port. (Kavrel Focuser Driver, "
      "0x80040501)\ncause: No reply from serial port " +
          controller.Device() + " within 10 seconds. (device " + controller.Device() +
          ", given with --device)\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(CliEndToEnd, HaltStopsASilentControllerFirstAndAnInterruptEndsTheWait) {
  SilentController controller;
  Subprocess halt({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device", controller.Device(),
                   "--trace", "halt"});
  EXPECT_EQ(controller.ReadUntil(":GM#"), ":FQ#:GM#");
  halt.Signal(SIGINT);
  // Without the wake-up the wait would run out and the link fail with 1.
  EXPECT_EQ(halt.Wait(std::chrono::seconds(60)), 128 + SIGINT) << halt.Err();
  EXPECT_EQ(controller.ReadUntil(":GM#:FQ#"), ":FQ#:GM#:FQ#");
  EXPECT_THAT(halt.Err(), HasSubstr("interrupted: the focuser was halted"));
  EXPECT_THAT(halt.Err(), HasSubstr("<- (failed: The wait for a reply from serial port"));
}

TEST_F(CliEndToEnd, MissingDeviceNamesItAndHowItWasChosen) {
  const Result result = Kavrel({"status"}, "/dev/kavrel-no-such-device");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("COM Port = 1 "));
  EXPECT_THAT(result.err,
              HasSubstr(")\ncause: device /dev/kavrel-no-such-device, given with --device\n"));
  ASSERT_EQ(Kavrel({"config", "port", "4", "/dev/kavrel-mapped"}).exitCode, 0);
  Set("COM Port", "4");
  EXPECT_THAT(Kavrel({"status"}).err,
              HasSubstr("cause: device /dev/kavrel-mapped, the port table's entry for COM Port 4"));
}

// One HTTP request on a fresh loopback connection; the whole answer.
std::string HttpRequest(int port, const std::string& method, const std::string& path,
                        const std::string& form) {
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(client);
    return {};
  }
  const std::string request = method + " " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " +
                              std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form;
  std::string answer;
  if (write(client, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(client, buffer, sizeof buffer)) > 0) {
      answer.append(buffer, static_cast<size_t>(count));
    }
  }
  close(client);
  return answer;
}

TEST_F(CliEndToEnd, ServeTellsAClientWhyTheLinkFailedAndOnWhichDevice) {
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                    "/dev/kavrel-no-such-device", "serve", "--port", "0", "--no-discovery"});
  ASSERT_TRUE(serve.WaitForOutput("http://127.0.0.1:", std::chrono::seconds(30))) << serve.Err();
  std::smatch match;
  const std::string banner = serve.Out();
  ASSERT_TRUE(std::regex_search(banner, match, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) << banner;
  const std::string answer =
      HttpRequest(std::stoi(match[1]), "PUT", "/api/v1/focuser/0/connected", "Connected=True");
  const size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << answer;
  const auto reply = nlohmann::json::parse(answer.substr(body + 4));
  EXPECT_NE(reply["ErrorNumber"], 0);
  EXPECT_EQ(reply["ErrorMessage"],
            "COM Port = 1 Cannot open serial port /dev/kavrel-no-such-device: No such file or "
            "directory. device /dev/kavrel-no-such-device, given with --device");
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0) << serve.Err();
}

// A client waits on a controller that never answers (its Connected=True
// hangs in the link's first receive); a SIGTERM still ends the server, and
// with it the client's wait. How soon is measured by ./dev bench, not here.
TEST_F(CliEndToEnd, ServeStopsWhileACallWaitsOnASilentController) {
  SilentController controller;
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                    controller.Device(), "serve", "--port", "0", "--no-discovery"});
  ASSERT_TRUE(serve.WaitForOutput("http://127.0.0.1:", std::chrono::seconds(30))) << serve.Err();
  std::smatch match;
  const std::string banner = serve.Out();
  ASSERT_TRUE(std::regex_search(banner, match, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) << banner;
  const int port = std::stoi(match[1]);
  std::thread client([port] {
    HttpRequest(port, "PUT", "/api/v1/focuser/0/connected", "Connected=True&ClientID=3");
  });
  EXPECT_THAT(controller.ReadUntil(":GM#"), HasSubstr(":GM#"));
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(60)), 0) << serve.Err();
  client.join();  // the server's exit closed the connection
}

TEST_F(CliEndToEnd, ServePortIsDecimal) {
  const Result result = Kavrel({"serve", "--port", "0x4A9E"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.err, HasSubstr("--port: \"0x4A9E\" is not a decimal whole number"));
}

TEST_F(CliEndToEnd, SimServesUntilInterrupted) {
  // Paced at 9600 baud by default; --baud 0 answers at pty speed.
  const std::pair<std::vector<std::string>, std::string> runs[] = {{{}, ", at 9600 baud"},
                                                                   {{"--baud", "0"}, ", unpaced"}};
  for (const auto& [extra, pace] : runs) {
    std::vector<std::string> arguments{KAVREL_PROGRAM, "sim", "--mode", "timed"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Subprocess sim(arguments);
    const std::optional<std::string> device = sim.FirstLine(std::chrono::seconds(30));
    ASSERT_TRUE(device) << sim.Err();
    const Result status = Kavrel({"--json", "status"}, *device);
    ASSERT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(nlohmann::json::parse(status.out)["Absolute"], false);
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(std::chrono::seconds(30)), 0) << sim.Err();
    EXPECT_THAT(sim.Err(), HasSubstr(*device + pace));
  }
}

TEST_F(CliEndToEnd, ServeRunsTheAlpacaServerUntilInterrupted) {
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "serve", "--simulate",
                    "--port", "0", "--no-discovery"});
  ASSERT_TRUE(serve.WaitForOutput("http://127.0.0.1:", std::chrono::seconds(30)))
      << serve.Out() << serve.Err();
  EXPECT_THAT(serve.Out(), HasSubstr("Simulated controller on /dev/"));
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0) << serve.Err();
}

TEST_F(CliEndToEnd, ServeInterruptedDuringAMoveHaltsTheFocuserBeforeExiting) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());  // slow speed: a long way to go
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                    server.DevicePath(), "serve", "--port", "0", "--no-discovery"});
  ASSERT_TRUE(serve.WaitForOutput("/ (control page)", std::chrono::seconds(30)))
      << serve.Out() << serve.Err();
  std::smatch match;
  const std::string banner = serve.Out();
  ASSERT_TRUE(std::regex_search(banner, match, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) << banner;
  const int port = std::stoi(match[1]);
  for (const auto& [member, form] :
       {std::pair{"connected", "Connected=True"}, std::pair{"move", "Position=39000"}}) {
    const auto reply =
        RoundTrip(port, PutRequest(port, std::string("/api/v1/focuser/0/") + member, form));
    ASSERT_TRUE(reply) << member;
    EXPECT_EQ(nlohmann::json::parse(reply->body)["ErrorNumber"], 0) << reply->body;
  }
  ASSERT_TRUE(wire.WaitFor(":FG#"));
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0) << serve.Err();
  ASSERT_TRUE(wire.WaitFor(":FQ#"));
  server.Inspect([](const ControllerModel& model) {
    EXPECT_FALSE(model.MotorRunning());
    EXPECT_LT(model.Position(), 39000);
  });
}

TEST_F(CliEndToEnd, ServeThatCannotListenPrintsTheErrorAndExitsOne) {
  // A port on loopback that another socket already listens on.
  const int occupier = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(occupier, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(occupier, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(occupier, 1), 0);
  ASSERT_EQ(getsockname(occupier, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const Result result = Kavrel({"serve", "--simulate", "--port", port, "--no-discovery"});
  close(occupier);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_THAT(result.err, HasSubstr("error: Cannot listen on 127.0.0.1:" + port));
  EXPECT_THAT(result.out, Not(HasSubstr("Alpaca server on")));
}

// One HTTP/1.1 request on a connection of its own; the whole answer.
std::string HttpExchange(int port, const std::string& method, const std::string& target,
                         const std::string& body = "") {
  const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(connection);
    return "";
  }
  const std::string request = method + " " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)!write(connection, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = read(connection, buffer, sizeof buffer)) > 0;)
    answer.append(buffer, got);
  close(connection);
  return answer;
}

int ListeningPort(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) return -1;
  return std::stoi(match[1]);
}

TEST_F(CliEndToEnd, ServeNamesItsDeviceTracesTheWireAndLogsEachRequest) {
  PtyServer server(Absolute());
  Set("COM Port", "4");
  ASSERT_EQ(Kavrel({"config", "port", "4", server.DevicePath()}).exitCode, 0);
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--trace", "serve",
                    "--log-requests", "--port", "0", "--no-discovery"});
  ASSERT_TRUE(serve.WaitForOutput("Alpaca server on", std::chrono::seconds(30))) << serve.Err();
  EXPECT_THAT(serve.Out(), HasSubstr("Device: " + server.DevicePath() +
                                     ", the port table's entry for COM Port 4 (opened at the "
                                     "first connect)\n"));
  const int port = ListeningPort(serve.Out());
  ASSERT_GT(port, 0) << serve.Out();
  EXPECT_THAT(HttpExchange(port, "PUT", "/api/v1/focuser/0/connected",
                           "Connected=True&ClientID=11&ClientTransactionID=1"),
              HasSubstr("\"ErrorNumber\":0"));
  EXPECT_THAT(HttpExchange(port, "PUT", "/api/v1/focuser/0/move", "Position=99999&ClientID=11"),
              HasSubstr("\"ErrorNumber\":1025"));
  EXPECT_THAT(HttpExchange(port, "GET", "/api/v1/focuser/0/nosuchmember"), HasSubstr("HTTP/1.1 "));
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0);
  const std::string err = serve.Err();
  // The link's handshake, with times, as --trace prints it for every command.
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(trace +\d+\.\d{3} ms  -> :GM#)"))) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(trace +\d+\.\d{3} ms  <- [0-9A-F]+#)"))) << err;
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"(request PUT /api/v1/focuser/0/connected client=11 status=200 error=0x0 )"
                      R"(\d+\.\d{3}ms\n)")))
      << err;
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"(request PUT /api/v1/focuser/0/move client=11 status=200 error=0x401 )")))
      << err;
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"(request GET /api/v1/focuser/0/nosuchmember client=- status=4\d\d )")))
      << err;
}

TEST_F(CliEndToEnd, ServeOnEveryAddressPrintsAddressesABrowserCanOpen) {
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device", "/dev/kavrel-none",
                    "serve", "--bind", "0.0.0.0", "--port", "0", "--no-discovery"});
  ASSERT_TRUE(serve.WaitForOutput("Alpaca server on", std::chrono::seconds(30))) << serve.Err();
  ASSERT_TRUE(serve.WaitForOutput("http://127.0.0.1:", std::chrono::seconds(30))) << serve.Out();
  const std::string out = serve.Out();
  EXPECT_THAT(out, HasSubstr("Device: /dev/kavrel-none, given with --device"));
  EXPECT_THAT(out, HasSubstr("Alpaca server on every address of this host, port "));
  EXPECT_THAT(out, Not(HasSubstr("0.0.0.0")));
  EXPECT_THAT(out, HasSubstr("add --allow-host "));  // the host's name, refused until allowed
  const int port = ListeningPort(out);
  EXPECT_THAT(HttpExchange(port, "GET", "/api/v1/focuser/0/name"), HasSubstr("\"Kavrel\""));
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0);
}

TEST(CliProgram, VersionPrintsTheProgramsVersion) {
  const Result result = RunKavrel({"--version"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "kavrel " + std::to_string(KAVREL_VERSION_MAJOR) + "." +
                            std::to_string(KAVREL_VERSION_MINOR) + "." +
                            std::to_string(KAVREL_VERSION_REVISION) + "\n");
}

TEST_F(CliEndToEnd, ServeRefusesADeviceWithSimulate) {
  const Result result = Kavrel({"serve", "--simulate"}, "/dev/ttyS0");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.err, HasSubstr("--simulate and --device exclude each other"));
}

TEST_F(CliEndToEnd, ConfigPortMapsTheDeviceForLaterRuns) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  ASSERT_EQ(Kavrel({"config", "set", "COM Port", "7"}).exitCode, 0);
  ASSERT_EQ(Kavrel({"config", "port", "7", server.DevicePath()}).exitCode, 0);
  const Result result = Kavrel({"--json", "status"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out)["Position"], 20000);
  const Result config = Kavrel({"--json", "config"});
  EXPECT_EQ(nlohmann::json::parse(config.out)["COM Port"], "7");
  const Result relative = Kavrel({"config", "port", "8", "ttyUSB0"});
  EXPECT_EQ(relative.exitCode, 1);
  EXPECT_THAT(relative.err, HasSubstr("error: "));
}

TEST_F(CliEndToEnd, ConfigEditShowsTheSetupFormAndSavesOnOk) {
  Set("Backlash Steps", "75");
  const std::string done = (m_Profile / "done").string();
  for (const char* key : {"Escape", "M-o"}) {
    // The form needs the terminal for both input and output; the exit status goes to a file.
    kavrel::testing::TmuxSession session(
        {"sh", "-c",
         std::string(KAVREL_PROGRAM) + " --profile '" + m_Profile.string() +
             "' config edit; echo $? > '" + done + "'"},
        100, 30);
    ASSERT_TRUE(session.WaitForScreen("ASCOM Kavrel Setup")) << session.Screen();
    EXPECT_TRUE(session.WaitForScreen("[75")) << session.Screen();  // the stored value is shown
    session.SendKeys({key});
    ASSERT_TRUE(kavrel::testing::WaitForFile(done));
    for (int attempt = 0; attempt < 500 && std::filesystem::file_size(done) == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream status(done);
    int exitCode = -1;
    status >> exitCode;
    EXPECT_EQ(exitCode, 0) << key;
    const auto config = nlohmann::json::parse(Kavrel({"--json", "config"}).out);
    if (std::string(key) == "Escape") {
      EXPECT_EQ(config["Max Step"], "");  // cancelled: nothing written
    } else {
      EXPECT_EQ(config["Max Step"], "40000");  // OK writes all seventeen
      EXPECT_EQ(config["Backlash Steps"], "75");
    }
    std::filesystem::remove(done);
  }
}

// The form offers the devices of a device directory made here (passed as
// KAVREL_DEVICE_DIR), says what the COM port opens, and OK maps the port to
// the picked device in the same port table `kavrel config port` edits.
TEST_F(CliEndToEnd, ConfigEditPicksASerialDeviceIntoThePortTable) {
  const std::filesystem::path dev = m_Profile / "dev";
  std::filesystem::create_directories(dev / "serial" / "by-id");
  for (const char* node : {"ttyUSB0", "ttyS0"}) std::ofstream(dev / node).close();
  std::filesystem::create_symlink("../../ttyUSB0",
                                  dev / "serial/by-id/usb-Kavrel_Focuser_K1-port0");
  Set("COM Port", "2");
  const std::string done = (m_Profile / "done").string();
  const auto edit = [&](const std::vector<std::string>& keys,
                        const std::vector<std::string>& shown) {
    kavrel::testing::TmuxSession session(
        {"sh", "-c",
         "KAVREL_DEVICE_DIR='" + dev.string() + "' " + std::string(KAVREL_PROGRAM) +
             " --profile '" + m_Profile.string() + "' config edit; echo $? > '" + done + "'"},
        200, 30);
    ASSERT_TRUE(session.WaitForScreen("ASCOM Kavrel Setup")) << session.Screen();
    for (const std::string& text : shown)
      EXPECT_TRUE(session.WaitForScreen(text)) << session.Screen();
    session.SendKeys(keys);
    ASSERT_TRUE(kavrel::testing::WaitForFile(done));
    for (int attempt = 0; attempt < 500 && std::filesystem::file_size(done) == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::remove(done);
  };
  // Tab from the port list to the device; Space picks the first device.
  edit({"Tab", "Space", "M-o"}, {"Device for COM2: < (no port table entry) >",
                                 "Opens now: /dev/ttyS1 (the default for COM Port 2)"});
  const std::string picked = (dev / "serial/by-id/usb-Kavrel_Focuser_K1-port0").string();
  EXPECT_THAT(Kavrel({"config"}).out, HasSubstr("2 -> " + picked));
  // The entry in effect comes back as the pick; after the last device comes
  // none, which leaves the table as it is.
  edit({"Tab", "Space", "Space", "Space", "M-o"},
       {"< usb-Kavrel_Focuser_K1-port0 (ttyUSB0) >",
        "Opens now: " + picked + " (the port table's entry for COM Port 2)"});
  EXPECT_THAT(Kavrel({"config"}).out, HasSubstr("2 -> " + picked));
  // Picking the node itself replaces the entry.
  edit({"Tab", "Space", "M-o"}, {"(ttyUSB0) >"});
  EXPECT_THAT(Kavrel({"config"}).out, HasSubstr("2 -> " + (dev / "ttyUSB0").string()));
}

class ProgramHelpTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ProgramHelpTest, AnswersAndExitsZero) {
  const Result result = RunKavrel(GetParam());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Usage: kavrel"));
}

INSTANTIATE_TEST_SUITE_P(Cli, ProgramHelpTest,
                         ::testing::Values(std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"sim", "--help"},
                                           std::vector<std::string>{"demo", "--help"},
                                           std::vector<std::string>{"serve", "--help"},
                                           std::vector<std::string>{"config", "edit", "--help"}));

// Points an environment variable elsewhere for one test.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : m_Name(name) {
    if (const char* old = std::getenv(name)) m_Old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (m_Old) {
      ::setenv(m_Name, m_Old->c_str(), 1);
    } else {
      ::unsetenv(m_Name);
    }
  }

 private:
  const char* m_Name;
  std::optional<std::string> m_Old;
};

TEST_F(CliEndToEnd, DemoToursAndLeavesNoSettingsBehind) {
  // The user's profile and the temporary directory both point into this
  // test's directory, which must be as empty afterwards as before.
  const auto home = m_Profile / "home";
  const auto temporary = m_Profile / "tmp";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(temporary);
  ScopedEnvironment profileDirectory("KAVREL_PROFILE_DIR", (home / "kavrel").string());
  ScopedEnvironment homeDirectory("HOME", home.string());
  ScopedEnvironment temporaryDirectory("TMPDIR", temporary.string());
  const Result result = RunKavrel({"demo"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  for (const char* expected : {"-> :GM#", "-> :SP61A8#", "-> :SN65F4#", "-> :SN6590#", "-> :FN#",
                               "-> :FQ#", "-> :F+#", "-> :F-#", "Tour finished"}) {
    EXPECT_THAT(result.out, HasSubstr(expected));
  }
  EXPECT_TRUE(std::filesystem::is_empty(home));
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

}  // namespace
}  // namespace kavrel::e2e
