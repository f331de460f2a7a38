// `kavrel halt` while another process holds the port: a kavrel holder halts
// through its own driver and says where the motor stopped; any other holder
// is named. Each test has a runtime directory of its own.
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <future>

#include "cli_e2e_fixture.h"

namespace kavrel::e2e {
namespace {

class HaltFromAnotherShell : public CliEndToEnd {
 protected:
  void SetUp() override {
    CliEndToEnd::SetUp();
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    if (previous != nullptr) m_PreviousRuntime = previous;
    m_Runtime = m_Profile / "runtime";
    std::filesystem::create_directory(m_Runtime);
    ::setenv("XDG_RUNTIME_DIR", m_Runtime.c_str(), 1);
  }
  void TearDown() override {
    if (m_PreviousRuntime) {
      ::setenv("XDG_RUNTIME_DIR", m_PreviousRuntime->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    CliEndToEnd::TearDown();
  }

  // The holder's socket for `device`.
  std::filesystem::path SocketOf(const std::string& device) const {
    return m_Runtime / "kavrel" / ("dev+pts+" + device.substr(9));
  }
  // A server of the profile's focusers "Kavrel" on `main` and "guide" on
  // `guide`; its port, 0 when it did not start.
  int ServeTwo(const std::string& main, const std::string& guide) {
    for (const auto& [focuser, device] :
         {std::pair<std::string, std::string>{"Kavrel", main}, {"guide", guide}}) {
      if (focuser == "guide" && Kavrel({"config", "add", "guide"}).exitCode != 0) return 0;
      if (Kavrel({"config", "port", "1", device, "--focuser", focuser}).exitCode != 0) return 0;
    }
    m_Server = std::make_unique<Subprocess>(std::vector<std::string>{
        KAVREL_PROGRAM, "--profile", m_Profile.string(), "serve", "--port", "0", "--no-discovery"});
    return ServedPort(*m_Server);
  }
  // `halt`, a `kavrel halt --json` from another shell, went through the
  // port's holder `holder`, and the motor stopped where its answer says.
  void ExpectHaltedBy(const Result& halt, pid_t holder, PtyServer& controller) {
    ASSERT_EQ(halt.exitCode, 0) << halt.err;
    const nlohmann::json answer = nlohmann::json::parse(halt.out);
    EXPECT_EQ(answer["HaltedBy"], holder);
    controller.Inspect([&answer](const ControllerModel& model) {
      EXPECT_FALSE(model.MotorRunning());
      EXPECT_EQ(answer["Position"], model.Position());
    });
  }
  static nlohmann::json Put(int port, int device, const std::string& member,
                            const std::string& form) {
    const auto reply = RoundTrip(
        port, PutRequest(port, "/api/v1/focuser/" + std::to_string(device) + "/" + member, form),
        std::chrono::seconds(60));
    return reply ? nlohmann::json::parse(reply->body, nullptr, false) : nlohmann::json();
  }

  std::filesystem::path m_Runtime;
  std::optional<std::string> m_PreviousRuntime;
  std::unique_ptr<Subprocess> m_Server;
};

// Whether a client has connected to the UNIX socket at `path`: the kernel
// lists the server's end of the connection under the socket's path too.
bool SomebodyConnectedTo(const std::filesystem::path& path) {
  std::ifstream table("/proc/net/unix");
  int ends = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.ends_with(" " + path.string())) ++ends;
  }
  return ends > 1;  // more than the listening socket
}

TEST_F(HaltFromAnotherShell, AKavrelMoveHoldingThePortHaltsThroughItsOwnDriver) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());  // 200 steps a second: a long way to 39000
  Subprocess move({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device", server.DevicePath(),
                   "move", "39000"});
  ASSERT_TRUE(wire.WaitFor(":FG#"));
  // The holder's socket: private to its user, named after the device.
  const std::filesystem::path socket = SocketOf(server.DevicePath());
  struct stat status {};
  ASSERT_EQ(::lstat(socket.c_str(), &status), 0) << socket;
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(socket.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  const Result halt = Kavrel({"halt", "--json"}, server.DevicePath());
  ASSERT_EQ(halt.exitCode, 0) << halt.err;
  const nlohmann::json answer = nlohmann::json::parse(halt.out);
  EXPECT_EQ(answer["Halted"], true);
  EXPECT_EQ(answer["HaltedBy"], move.Pid());
  // The position after the stop, as the controller has it.
  server.Inspect([&answer](const ControllerModel& model) {
    EXPECT_FALSE(model.MotorRunning());
    EXPECT_EQ(answer["Position"], model.Position());
    EXPECT_LT(model.Position(), 39000);
  });
  const std::vector<std::string> frames = wire.Received();
  const auto go = std::find(frames.begin(), frames.end(), ":FG#");
  EXPECT_NE(std::find(go, frames.end(), ":FQ#"), frames.end());

  // The move says who stopped it, and fails as a move that did not arrive.
  EXPECT_EQ(move.Wait(std::chrono::seconds(60)), 1) << move.Err();
  EXPECT_THAT(move.Err(), HasSubstr("halted: kavrel halt (process "));
  EXPECT_THAT(move.Out(), HasSubstr("Position " + std::to_string(answer["Position"].get<int>())));
  // Gone with the port.
  EXPECT_FALSE(std::filesystem::exists(socket));
}

// kavrel serve holds the port from a client's link to its unlink; a halt
// from another shell stops that client's move, and the clients see it.
TEST_F(HaltFromAnotherShell, AServerHoldingThePortHaltsAClientsMove) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                    server.DevicePath(), "serve", "--port", "0", "--no-discovery"});
  const int port = ServedPort(serve);
  ASSERT_NE(port, 0) << serve.Err();
  for (const auto& [member, form] :
       {std::pair<std::string, std::string>{"connected", "Connected=True"},
        {"move", "Position=39000"}}) {
    const auto reply = RoundTrip(port, PutRequest(port, "/api/v1/focuser/0/" + member, form));
    ASSERT_TRUE(reply) << member;
    ASSERT_EQ(nlohmann::json::parse(reply->body)["ErrorNumber"], 0) << reply->body;
  }
  ASSERT_TRUE(wire.WaitFor(":FG#"));

  ASSERT_NO_FATAL_FAILURE(
      ExpectHaltedBy(Kavrel({"halt", "--json"}, server.DevicePath()), serve.Pid(), server));
  const auto moving = RoundTrip(port, GetRequest(port, "/api/v1/focuser/0/ismoving"));
  ASSERT_TRUE(moving);
  EXPECT_EQ(nlohmann::json::parse(moving->body)["Value"], false);
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(30)), 0) << serve.Err();
  EXPECT_THAT(serve.Err(), HasSubstr("Halted for kavrel halt (process "));
}

// One kavrel serve of two focusers, both moving: each focuser's socket
// (served by the server's one loop for them all) halts its own device, and
// only that one.
TEST_F(HaltFromAnotherShell, AServerOfTwoFocusersHaltsEachOnItsOwnDevice) {
  ControllerWire mainWire;
  ControllerWire guideWire;
  PtyServer main(Absolute(), mainWire.Callback());
  PtyServer guide(Absolute(), guideWire.Callback());
  const int port = ServeTwo(main.DevicePath(), guide.DevicePath());
  ASSERT_NE(port, 0) << (m_Server ? m_Server->Err() : "not configured");
  for (const int device : {0, 1}) {
    ASSERT_EQ(Put(port, device, "connected", "Connected=True&ClientID=1")["ErrorNumber"], 0);
    ASSERT_EQ(Put(port, device, "move", "Position=39000&ClientID=1")["ErrorNumber"], 0);
  }
  ASSERT_TRUE(mainWire.WaitFor(":FG#"));
  ASSERT_TRUE(guideWire.WaitFor(":FG#"));
  EXPECT_TRUE(std::filesystem::exists(SocketOf(main.DevicePath())));
  EXPECT_TRUE(std::filesystem::exists(SocketOf(guide.DevicePath())));

  struct Row {
    std::string focuser;
    PtyServer& halted;
    ControllerWire& wire;
    PtyServer& other;  // still moving after the first row
    ControllerWire& otherWire;
  };
  const std::vector<Row> rows{{"guide", guide, guideWire, main, mainWire},
                              {"Kavrel", main, mainWire, guide, guideWire}};
  for (size_t index = 0; index < rows.size(); ++index) {
    const Row& row = rows[index];
    SCOPED_TRACE(row.focuser);
    ASSERT_NO_FATAL_FAILURE(ExpectHaltedBy(Kavrel({"halt", "--focuser", row.focuser, "--json"}),
                                           m_Server->Pid(), row.halted));
    const std::vector<std::string> frames = row.wire.Received();
    EXPECT_NE(std::find(std::find(frames.begin(), frames.end(), ":FG#"), frames.end(), ":FQ#"),
              frames.end());
    if (index == 0) {
      row.other.Inspect([](const ControllerModel& model) { EXPECT_TRUE(model.MotorRunning()); });
      const std::vector<std::string> others = row.otherWire.Received();
      EXPECT_EQ(std::count(others.begin(), others.end(), ":FQ#"), 0) << "halted the wrong device";
    }
  }
  m_Server->Signal(SIGINT);
  EXPECT_EQ(m_Server->Wait(std::chrono::seconds(60)), 0) << m_Server->Err();
  EXPECT_THAT(m_Server->Err(), HasSubstr("focuser guide: Halted for kavrel halt (process "));
  EXPECT_THAT(m_Server->Err(), HasSubstr("focuser Kavrel: Halted for kavrel halt (process "));
}

// The guide's halt waits for its driver, held up by a controller that never
// answers; meanwhile a halt of the main focuser from another shell goes
// through the same loop and is answered.
TEST_F(HaltFromAnotherShell, AHaltWaitingOnASilentControllerHoldsUpNoOtherFocusersHalt) {
  ControllerWire mainWire;
  PtyServer main(Absolute(), mainWire.Callback());
  SilentController silent;
  const int port = ServeTwo(main.DevicePath(), silent.Device());
  ASSERT_NE(port, 0) << (m_Server ? m_Server->Err() : "not configured");
  ASSERT_EQ(Put(port, 0, "connected", "Connected=True&ClientID=1")["ErrorNumber"], 0);
  ASSERT_EQ(Put(port, 0, "move", "Position=39000&ClientID=1")["ErrorNumber"], 0);
  ASSERT_TRUE(mainWire.WaitFor(":FG#"));
  // The guide's connect opens its port and waits on the silent line.
  auto guideConnect = std::async(std::launch::async, [port] {
    return Put(port, 1, "connected", "Connected=True&ClientID=2");
  });
  silent.ReadUntil("#");
  const std::filesystem::path guideSocket = SocketOf(silent.Device());
  ASSERT_TRUE(std::filesystem::exists(guideSocket));
  std::atomic<bool> guideHaltDone{false};
  auto guideHalt = std::async(std::launch::async, [this, &guideHaltDone] {
    Result halt = Kavrel({"halt", "--focuser", "guide", "--json"});
    guideHaltDone = true;
    return halt;
  });
  for (int poll = 0; poll < 3000 && !SomebodyConnectedTo(guideSocket); ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(SomebodyConnectedTo(guideSocket)) << "the guide's halt never asked";

  const Result mainHalt = Kavrel({"halt", "--focuser", "Kavrel", "--json"});
  EXPECT_FALSE(guideHaltDone) << "the main focuser's halt waited for the guide's";
  ASSERT_EQ(mainHalt.exitCode, 0) << mainHalt.err;
  EXPECT_EQ(nlohmann::json::parse(mainHalt.out)["HaltedBy"], m_Server->Pid());
  main.Inspect([](const ControllerModel& model) { EXPECT_FALSE(model.MotorRunning()); });

  const Result guideHalted = guideHalt.get();
  EXPECT_NE(guideConnect.get()["ErrorNumber"], 0);
  // The server answered the guide's halt too, once its driver was free
  // (halted, or past the call's deadline); its stop never reached the main wire.
  EXPECT_THAT(guideHalted.out + guideHalted.err, HasSubstr(std::to_string(m_Server->Pid())))
      << guideHalted.err;
  const std::vector<std::string> frames = mainWire.Received();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), ":FQ#"), 1) << guideHalted.err;
  m_Server->Signal(SIGINT);
  EXPECT_EQ(m_Server->Wait(std::chrono::seconds(60)), 0) << m_Server->Err();
}

// A server logging every request to a standard error nobody reads: its lines
// wait in the server's log once the pipe is full. kavrel halt from another
// shell gets through every time, and its own line is written once the log is
// read again.
TEST_F(HaltFromAnotherShell, AServerWhoseLogNobodyReadsStillAnswersEveryHalt) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  Subprocess serve({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                    server.DevicePath(), "serve", "--port", "0", "--no-discovery",
                    "--log-requests"});
  const int port = ServedPort(serve);
  ASSERT_NE(port, 0) << serve.Err();
  ASSERT_EQ(Put(port, 0, "connected", "Connected=True&ClientID=1")["ErrorNumber"], 0);
  ASSERT_EQ(Put(port, 0, "move", "Position=39000&ClientID=1")["ErrorNumber"], 0);
  ASSERT_TRUE(wire.WaitFor(":FG#"));

  serve.StallErr();
  // The request lines wait in the server's log; its clients are still answered.
  for (int request = 0; request < 200; ++request) {
    ASSERT_TRUE(RoundTrip(port, GetRequest(port, "/api/v1/focuser/0/ismoving?ClientID=1"),
                          std::chrono::seconds(30)))
        << request;
  }

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(
        ExpectHaltedBy(Kavrel({"halt", "--json"}, server.DevicePath()), serve.Pid(), server));
  }
  serve.ResumeErr();
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Wait(std::chrono::seconds(60)), 0) << serve.Err();
  const std::string log = serve.Err();
  size_t halts = 0;
  for (size_t at = log.find("Halted for kavrel halt"); at != std::string::npos;
       at = log.find("Halted for kavrel halt", at + 1)) {
    ++halts;
  }
  EXPECT_EQ(halts, 2u) << "each halt's own line is written once the log is read again";
}

// A holder's socket reached by another user: the holder refuses before
// reading a request, so nothing is halted. Run as root, the asking side
// drops to nobody; the socket is opened up for it, as a mistake would.
TEST_F(HaltFromAnotherShell, AnotherUserIsRefusedAtTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (nobody)";
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  Subprocess move({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device", server.DevicePath(),
                   "move", "39000"});
  ASSERT_TRUE(wire.WaitFor(":FG#"));
  const std::filesystem::path socket = SocketOf(server.DevicePath());
  ASSERT_TRUE(std::filesystem::exists(socket));
  std::filesystem::permissions(m_Profile, std::filesystem::perms::all);
  std::filesystem::permissions(m_Runtime, std::filesystem::perms::all);
  std::filesystem::permissions(socket.parent_path(), std::filesystem::perms::all);
  std::filesystem::permissions(socket, std::filesystem::perms::all);
  // The test must not fork once it has threads: the asking process is the
  // channel's test peer, started as nobody.
  Subprocess nobody({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                     HALT_CHANNEL_PEER, "ask", socket.string()});
  EXPECT_EQ(nobody.Wait(std::chrono::seconds(30)), 0) << nobody.Err();
  EXPECT_EQ(nobody.Out(), "refused only the user of this kavrel process, or root, may halt it\n");
  // Still moving: the refused request halted nothing.
  server.Inspect([](const ControllerModel& model) { EXPECT_TRUE(model.MotorRunning()); });
  const std::vector<std::string> frames = wire.Received();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), ":FQ#"), 0);
  move.Signal(SIGINT);
  EXPECT_EQ(move.Wait(std::chrono::seconds(60)), 128 + SIGINT) << move.Err();
}

TEST_F(HaltFromAnotherShell, AnotherProgramHoldingThePortIsNamedWithItsPid) {
  SilentController controller;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Holds the port as a terminal program would: exclusive, and locked
    // (the lock also keeps root out).
    const int port = ::open(controller.Device().c_str(), O_RDWR | O_NOCTTY);
    if (port < 0 || ::ioctl(port, TIOCEXCL) != 0 || ::flock(port, LOCK_EX | LOCK_NB) != 0) {
      ::_exit(1);
    }
    [[maybe_unused]] const ssize_t told = ::write(ready[1], "1", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const Result halt = Kavrel({"halt"}, controller.Device());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(halt.exitCode, 1);
  EXPECT_THAT(halt.err, HasSubstr("is in use by another program"));
  EXPECT_THAT(halt.err, HasSubstr("note: " + controller.Device() + " is held by process " +
                                  std::to_string(holder) + " ("));
  EXPECT_THAT(halt.err, HasSubstr("hint: stop the motor in that program, or end it (kill " +
                                  std::to_string(holder) + ")"));
}

}  // namespace
}  // namespace kavrel::e2e
