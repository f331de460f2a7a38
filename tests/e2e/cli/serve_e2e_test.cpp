// `kavrel serve` end to end.
#include <iostream>

#include "cli_e2e_fixture.h"
#include "occupied_port.h"

namespace kavrel::e2e {
namespace {

// The body of the answer to a form request on a fresh loopback connection;
// empty when none came within `limit`.
std::string HttpRequest(int port, const std::string& method, const std::string& path,
                        const std::string& form,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const std::optional<RawReply> reply = RoundTrip(
      port, method == "GET" ? GetRequest(port, path) : PutRequest(port, path, form), limit);
  return reply ? reply->body : std::string();
}

// Links the focuser through the server at `port` and starts a move to
// `target`, each answered with success.
void LinkAndMove(int port, int target) {
  for (const auto& [member, form] :
       {std::pair<std::string, std::string>{"connected", "Connected=True"},
        {"move", "Position=" + std::to_string(target)}}) {
    const auto reply = RoundTrip(port, PutRequest(port, "/api/v1/focuser/0/" + member, form));
    ASSERT_TRUE(reply) << member;
    EXPECT_EQ(nlohmann::json::parse(reply->body)["ErrorNumber"], 0) << reply->body;
  }
}

// A standard error nobody reads (a stalled journal, a pager at rest) holds up
// neither the driver nor its clients: the trace's and the request log's
// lines wait in the server's log, and a halt still reaches the controller.
TEST_F(CliEndToEnd, ServeWhoseStandardErrorIsNotReadStillHalts) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());  // slow speed: a long way to go
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                    server.DevicePath(), "--trace", "serve", "--port", "0", "--no-discovery",
                    "--log-requests"});
  const int port = ServedPort(serve);
  ASSERT_NE(port, 0) << serve.Out() << serve.Err();
  ASSERT_NO_FATAL_FAILURE(LinkAndMove(port, 39000));
  serve.StallErr();
  // The next poll's trace lines find no room.
  const size_t mark = wire.Received().size();
  ASSERT_TRUE(wire.WaitFor(":GI#", mark));
  const std::string halted = HttpRequest(port, "PUT", "/api/v1/focuser/0/halt", "");
  ASSERT_FALSE(halted.empty()) << "the halt was not answered";
  EXPECT_EQ(nlohmann::json::parse(halted)["ErrorNumber"], 0) << halted;
  EXPECT_TRUE(wire.WaitFor(":FQ#", mark));
  server.Inspect([](const ControllerModel& model) { EXPECT_FALSE(model.MotorRunning()); });
  // What waited is written once standard error is read again.
  serve.ResumeErr();
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0);
  EXPECT_NE(serve.Err().find("-> :FQ#"), std::string::npos) << serve.Err();
}

TEST_F(CliEndToEnd, ServeTellsAClientWhyTheLinkFailedAndOnWhichDevice) {
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                    "/dev/kavrel-no-such-device", "serve", "--port", "0", "--no-discovery"});
  const int port = ServedPort(serve);
  ASSERT_NE(port, 0) << serve.Out() << serve.Err();
  const std::string answer =
      HttpRequest(port, "PUT", "/api/v1/focuser/0/connected", "Connected=True");
  ASSERT_FALSE(answer.empty());
  const auto reply = nlohmann::json::parse(answer);
  EXPECT_NE(reply["ErrorNumber"], 0);
  EXPECT_EQ(reply["ErrorMessage"],
            "Cannot open serial port /dev/kavrel-no-such-device: No such file or "
            "directory. device /dev/kavrel-no-such-device, given with --device");
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0) << serve.Err();
}

// Ten clients wait on a controller that never answers (their
// Connected=True queue behind a receive that hangs); a SIGTERM answers each
// of them, in writing, that the server stops, and then the server exits.
// How soon is printed here and measured by the benchmarks, not asserted.
TEST_F(CliEndToEnd, ServeStoppedWhileCallsWaitOnASilentControllerAnswersEveryCaller) {
  SilentController controller;
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                    controller.Device(), "serve", "--port", "0", "--no-discovery"});
  const int port = ServedPort(serve);
  ASSERT_NE(port, 0) << serve.Out() << serve.Err();
  EXPECT_THAT(controller.ReadUntil(":GM#"), HasSubstr(":GM#"));
  constexpr int kCallers = 10;
  std::vector<std::unique_ptr<LoopbackConnection>> callers;
  for (int client = 1; client <= kCallers; ++client) {
    callers.push_back(std::make_unique<LoopbackConnection>(port));
    ASSERT_TRUE(callers.back()->Send(PutRequest(
        port, "/api/v1/focuser/0/connected", "Connected=True&ClientID=" + std::to_string(client))));
  }
  // Answered only after the server has taken in every connection before it
  // (accepted in order, each read as soon as accepted).
  for (int probe = 0; probe < 3; ++probe) {
    ASSERT_TRUE(RoundTrip(port, GetRequest(port, "/management/v1/clients")));
  }
  const auto signalled = std::chrono::steady_clock::now();
  serve.Signal(SIGTERM);
  for (int client = 1; client <= kCallers; ++client) {
    SCOPED_TRACE(client);
    const std::optional<RawReply> reply = callers[client - 1]->Read(std::chrono::seconds(30));
    ASSERT_TRUE(reply) << "the connection closed unanswered";
    const nlohmann::json body = nlohmann::json::parse(reply->body);
    EXPECT_EQ(body["ErrorNumber"], 0x5FF) << reply->body;
    EXPECT_THAT(body["ErrorMessage"].get<std::string>(), HasSubstr("The server is stopping"));
  }
  EXPECT_EQ(serve.Wait(std::chrono::seconds(60)), 0) << serve.Err();
  std::cout << "serve exited "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - signalled)
                   .count()
            << " ms after SIGTERM, all " << kCallers << " callers answered" << std::endl;
}

// The frames the controller received from `from` on, once there are `count`
// of them (or all there are after 30 s).
std::vector<std::string> FramesFrom(const ControllerWire& wire, size_t from, size_t count) {
  std::vector<std::string> frames;
  for (int attempt = 0; attempt < 3000; ++attempt) {
    frames = wire.Received();
    if (frames.size() >= from + count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::vector<std::string>(frames.begin() + static_cast<long>(std::min(from, frames.size())),
                                  frames.end());
}

bool WaitForError(Subprocess& process, const std::string& text) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (process.Err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// What systemd does to a server killed mid-move: starts another. With no
// client to come, it halts the motor at once (on the device the user chose)
// and says so; the first client to link then finds it standing.
TEST_F(CliEndToEnd, AServerRestartedAfterAKillMidMoveHaltsTheMotorAtStart) {
  ControllerWire wire;
  PtyServer controller(Absolute(), wire.Callback());
  const std::vector<std::string> command{
      KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device", controller.DevicePath(), "serve",
      "--port",       "0",         "--no-discovery"};
  for (const bool indi : {false, true}) {
    SCOPED_TRACE(indi ? "indi --port" : "serve");
    {
      Subprocess killed(command);
      const int port = ServedPort(killed);
      ASSERT_NE(port, 0) << killed.Err();
      HttpRequest(port, "PUT", "/api/v1/focuser/0/connected", "Connected=True");
      const size_t sent = wire.Received().size();
      HttpRequest(port, "PUT", "/api/v1/focuser/0/move", "Position=39000");
      // FG has no reply: it may reach the controller after the move's answer.
      ASSERT_TRUE(wire.WaitFor(":FG#", sent));
      killed.Signal(SIGKILL);
      killed.Wait(std::chrono::seconds(60));
    }
    controller.Inspect([](const ControllerModel& model) { EXPECT_TRUE(model.MotorRunning()); });
    const size_t before = wire.Received().size();

    std::vector<std::string> restart{KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                                     controller.DevicePath()};
    for (const char* argument :
         indi ? std::vector<const char*>{"indi", "--port", "0"}
              : std::vector<const char*>{"serve", "--port", "0", "--no-discovery"}) {
      restart.emplace_back(argument);
    }
    Subprocess restarted(restart);
    EXPECT_EQ(FramesFrom(wire, before, 4),
              (std::vector<std::string>{":GM#", ":GI#", ":FQ#", ":GP#"}));
    ASSERT_TRUE(
        WaitForError(restarted, "The controller reported the motor moving when the server started"))
        << restarted.Err();
    EXPECT_THAT(restarted.Err(), HasSubstr("halted at position "));
    controller.Inspect([](const ControllerModel& model) { EXPECT_FALSE(model.MotorRunning()); });
    if (!indi) {
      const int port = ServedPort(restarted);
      ASSERT_NE(port, 0) << restarted.Err();
      EXPECT_THAT(HttpRequest(port, "PUT", "/api/v1/focuser/0/connected", "Connected=True"),
                  HasSubstr("\"ErrorNumber\":0"));
      EXPECT_THAT(HttpRequest(port, "GET", "/api/v1/focuser/0/ismoving", ""),
                  HasSubstr("\"Value\":false"));
      int32_t standing = 0;
      controller.Inspect(
          [&standing](const ControllerModel& model) { standing = model.Position(); });
      EXPECT_THAT(HttpRequest(port, "GET", "/api/v1/focuser/0/position", ""),
                  HasSubstr("\"Value\":" + std::to_string(standing) + ","));
    }
    restarted.Signal(SIGINT);
    EXPECT_EQ(restarted.Wait(std::chrono::seconds(30)), 0) << restarted.Err();
  }
}

// Which devices are opened at start: only one the user chose. The fallback
// COM Port 1 opens nobody chose is left alone, and a chosen device that
// cannot be opened is a warning, the server still serving.
TEST_F(CliEndToEnd, ServeChecksOnlyAChosenDeviceAtStartAndServesWhenItCannot) {
  {
    Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "serve", "--port", "0",
                      "--no-discovery"});
    ASSERT_NE(ServedPort(serve), 0) << serve.Err();
    EXPECT_THAT(serve.Out(), HasSubstr("the default for COM Port 1 (opened at the first connect)"));
    serve.Signal(SIGINT);
    EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0) << serve.Err();
    EXPECT_THAT(serve.Err(), Not(HasSubstr("warning: the controller could not be checked")));
  }
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                    "/dev/kavrel-no-such-device", "serve", "--port", "0", "--no-discovery"});
  const int port = ServedPort(serve);
  ASSERT_NE(port, 0) << serve.Err();
  EXPECT_THAT(serve.Out(), HasSubstr("given with --device (checked now for a motor left running"));
  ASSERT_TRUE(WaitForError(serve,
                           "warning: the controller could not be checked for a motor left "
                           "running: COM Port = 1 Cannot open serial port "
                           "/dev/kavrel-no-such-device"))
      << serve.Err();
  EXPECT_THAT(HttpRequest(port, "GET", "/api/v1/focuser/0/name", ""), HasSubstr("Kavrel"));
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0) << serve.Err();
}

TEST_F(CliEndToEnd, ServePortIsDecimal) {
  const Result result = Kavrel({"serve", "--port", "0x4A9E"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.err, HasSubstr("--port: \"0x4A9E\" is not a decimal whole number"));
  const Result idle = Kavrel({"serve", "--client-idle-minutes", "ten"});
  EXPECT_EQ(idle.exitCode, 2);
  EXPECT_THAT(idle.err, HasSubstr("--client-idle-minutes: \"ten\" is not a decimal whole number"));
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
  const int port = ServedPort(serve);
  ASSERT_NE(port, 0) << serve.Out() << serve.Err();
  ASSERT_NO_FATAL_FAILURE(LinkAndMove(port, 39000));
  ASSERT_TRUE(wire.WaitFor(":FG#"));
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0) << serve.Err();
  ASSERT_TRUE(wire.WaitFor(":FQ#"));
  server.Inspect([](const ControllerModel& model) {
    EXPECT_FALSE(model.MotorRunning());
    EXPECT_LT(model.Position(), 39000);
  });
}

// Alpaca clients and the control page see the focuser move: `position` and
// `devicestate` read the position the driver's polls bring in.
TEST_F(CliEndToEnd, ServeReportsTheLivePositionDuringAMove) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());  // slow speed: 200 steps a second
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                    server.DevicePath(), "serve", "--port", "0", "--no-discovery"});
  ASSERT_TRUE(serve.WaitForOutput("/ (control page)", std::chrono::seconds(30)))
      << serve.Out() << serve.Err();
  const int port = ServedPort(serve);
  ASSERT_NE(port, 0) << serve.Out() << serve.Err();
  ASSERT_NO_FATAL_FAILURE(LinkAndMove(port, 30000));
  const auto value = [port](const std::string& member) {
    const auto reply = RoundTrip(port, GetRequest(port, "/api/v1/focuser/0/" + member));
    return reply ? nlohmann::json::parse(reply->body)["Value"] : nlohmann::json();
  };
  std::vector<int> positions;
  for (int attempt = 0; attempt < 300 && positions.size() < 3; ++attempt) {
    const int position = value("position").get<int>();
    if (position != 20000 && (positions.empty() || position != positions.back())) {
      positions.push_back(position);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(positions.size(), 3u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  int stated = 0;
  for (const auto& item : value("devicestate")) {
    if (item["Name"] == "Position") stated = item["Value"].get<int>();
  }
  EXPECT_GE(stated, positions.back());
  EXPECT_LT(stated, 30000);
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0) << serve.Err();
}

TEST_F(CliEndToEnd, ServeThatCannotListenPrintsTheErrorAndExitsOne) {
  // A port on loopback that another socket already listens on.
  const OccupiedLoopbackPort occupied;
  const std::string& port = occupied.Port();
  ASSERT_FALSE(port.empty());
  const Result result = Kavrel({"serve", "--simulate", "--port", port, "--no-discovery"});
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
                                     ", the port table's entry for COM Port 4 (checked now for a "
                                     "motor left running, opened at the first connect)\n"));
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

TEST_F(CliEndToEnd, ServeRefusesADeviceWithSimulate) {
  const Result result = Kavrel({"serve", "--simulate"}, "/dev/ttyS0");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.err, HasSubstr("--simulate and --device exclude each other"));
}

}  // namespace
}  // namespace kavrel::e2e
