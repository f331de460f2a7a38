// One `kavrel serve` for two focusers of the profile, each on a controller of
// its own (a simulated one on a pseudo-terminal, or one that never answers):
// devices 0 and 1 of one Alpaca server, kept apart in every way a client can
// see, and the focuser commands of the command line with --focuser.
#include <future>

#include "cli_e2e_fixture.h"

namespace kavrel::e2e {
namespace {

using nlohmann::json;

// The answer's body as JSON; null when none came (or it was not JSON).
json Call(int port, const std::string& method, const std::string& path,
          const std::string& form = "") {
  const std::optional<RawReply> reply =
      RoundTrip(port, method == "GET" ? GetRequest(port, path) : PutRequest(port, path, form),
                std::chrono::seconds(60));
  if (!reply) return nullptr;
  json body = json::parse(reply->body, nullptr, false);
  return body.is_discarded() ? json(nullptr) : body;
}

std::string Member(int device, const std::string& member) {
  return "/api/v1/focuser/" + std::to_string(device) + "/" + member;
}

ControllerConfig StartingAt(int32_t position) {
  ControllerConfig config = Absolute();
  config.startPosition = position;
  return config;
}

class SeveralFocusers : public CliEndToEnd {
 protected:
  void SetUp() override {
    CliEndToEnd::SetUp();
    const Result added = Kavrel({"config", "add", "guide"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
  }
  // A simulated controller for each focuser, the main one at 20000 and the
  // guide at 5000, each given to its focuser.
  struct TwoControllers {
    ControllerWire mainWire;
    ControllerWire guideWire;
    PtyServer main{StartingAt(20000), mainWire.Callback()};
    PtyServer guide{StartingAt(5000), guideWire.Callback()};
  };
  void AttachBoth(const TwoControllers& controllers) {
    ASSERT_NO_FATAL_FAILURE(Attach("Kavrel", controllers.main.DevicePath()));
    ASSERT_NO_FATAL_FAILURE(Attach("guide", controllers.guide.DevicePath()));
  }
  // COM Port 1 of `focuser` (both keep the default) opens `device`.
  void Attach(const std::string& focuser, const std::string& device) {
    const Result mapped = Kavrel({"config", "port", "1", device, "--focuser", focuser});
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err;
  }
  // A server of the profile's focusers on a free port; 0 when it did not start.
  int Serve(std::vector<std::string> options = {}) {
    std::vector<std::string> arguments{KAVREL_PROGRAM, "--profile", m_Profile.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"serve", "--port", "0", "--no-discovery"});
    m_Server = std::make_unique<Subprocess>(arguments);
    return ServedPort(*m_Server);
  }
  void StopServer() {
    m_Server->Signal(SIGINT);
    EXPECT_EQ(m_Server->Wait(std::chrono::seconds(60)), 0) << m_Server->Err();
    m_Server.reset();
  }
  // name -> UniqueID, from configureddevices, with the device numbers in order.
  std::vector<std::pair<std::string, std::string>> Devices(int port) {
    std::vector<std::pair<std::string, std::string>> devices;
    const json answer = Call(port, "GET", "/management/v1/configureddevices");
    for (size_t number = 0; number < answer["Value"].size(); ++number) {
      const json& device = answer["Value"][number];
      EXPECT_EQ(device["DeviceNumber"], number);
      EXPECT_EQ(device["DeviceType"], "Focuser");
      devices.emplace_back(device["DeviceName"], device["UniqueID"]);
    }
    return devices;
  }
  void Connect(int port, int device, int client) {
    const json answer = Call(port, "PUT", Member(device, "connected"),
                             "Connected=True&ClientID=" + std::to_string(client));
    ASSERT_EQ(answer["ErrorNumber"], 0) << answer;
  }
  json Get(int port, int device, const std::string& member, int client = 1) {
    return Call(port, "GET", Member(device, member) + "?ClientID=" + std::to_string(client));
  }
  // Polls until the device stands still (bounded by polls, not by time).
  bool AwaitStill(int port, int device) {
    for (int poll = 0; poll < 3000; ++poll) {
      if (Get(port, device, "ismoving")["Value"] == false) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::unique_ptr<Subprocess> m_Server;
};

TEST_F(SeveralFocusers, BothMoveAtOnceAndEachClientSeesOnlyItsOwnDevice) {
  TwoControllers controllers;
  ASSERT_NO_FATAL_FAILURE(AttachBoth(controllers));
  auto& [mainWire, guideWire, main, guide] = controllers;
  // Settings kept apart: only the guide's range is narrowed.
  ASSERT_EQ(Kavrel({"config", "set", "Max Step", "30000", "--focuser", "guide"}).exitCode, 0);
  const int port = Serve();
  ASSERT_NE(port, 0) << m_Server->Err();

  const auto devices = Devices(port);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].first, "Kavrel");
  EXPECT_EQ(devices[1].first, "guide");
  EXPECT_NE(devices[0].second, devices[1].second);

  Connect(port, 0, 1);
  Connect(port, 1, 2);
  EXPECT_EQ(Get(port, 0, "position")["Value"], 20000);
  EXPECT_EQ(Get(port, 1, "position")["Value"], 5000);
  EXPECT_EQ(Get(port, 0, "maxstep")["Value"], 40000);
  EXPECT_EQ(Get(port, 1, "maxstep")["Value"], 30000);
  EXPECT_EQ(Call(port, "GET", "/management/v1/clients?DeviceNumber=0")["Value"]["ClientIDs"],
            json::array({1}));
  EXPECT_EQ(Call(port, "GET", "/management/v1/clients?DeviceNumber=1")["Value"]["ClientIDs"],
            json::array({2}));
  // Device numbers as Alpaca writes them, and only those there are.
  for (const char* number : {"2", "01", "-1", "+1", "1x"}) {
    const auto reply =
        RoundTrip(port, GetRequest(port, "/api/v1/focuser/" + std::string(number) + "/position"));
    ASSERT_TRUE(reply) << number;
    EXPECT_EQ(reply->status, 404) << number;
    EXPECT_THAT(reply->body, HasSubstr("this server has focuser/0 to focuser/1")) << number;
  }
  // Each control page's trace is its own device's wire.
  EXPECT_THAT(Call(port, "GET", "/control/v1/trace?device=1").dump(), HasSubstr(":GP#"));
  EXPECT_EQ(RoundTrip(port, GetRequest(port, "/control/v1/trace?device=2"))->status, 400);

  // Both moves are asked before either is watched: each runs on its own.
  const size_t guideFramesBefore = guideWire.Received().size();
  ASSERT_EQ(Call(port, "PUT", Member(0, "move"), "Position=21000&ClientID=1")["ErrorNumber"], 0);
  ASSERT_EQ(Call(port, "PUT", Member(1, "move"), "Position=6000&ClientID=2")["ErrorNumber"], 0);
  EXPECT_TRUE(guideWire.WaitFor(":FG#", guideFramesBefore));
  ASSERT_TRUE(AwaitStill(port, 0));
  ASSERT_TRUE(AwaitStill(port, 1));
  EXPECT_EQ(Get(port, 0, "position")["Value"], 21000);
  EXPECT_EQ(Get(port, 1, "position")["Value"], 6000);

  // Disconnecting all clients of one device leaves the other's link.
  const json freed = Call(port, "PUT", "/management/v1/clients/disconnect", "DeviceNumber=1");
  EXPECT_EQ(freed["Value"]["ClientIDs"], json::array({2})) << freed;
  EXPECT_EQ(Get(port, 1, "connected", 2)["Value"], false);
  EXPECT_EQ(Get(port, 0, "connected", 1)["Value"], true);
  // Each setup page posts to its own device (the guide's shown now that it is
  // unlinked, while the first is linked); /setup lets a person choose.
  const auto guideSetup = RoundTrip(port, GetRequest(port, "/setup/v1/focuser/1/setup"));
  ASSERT_TRUE(guideSetup);
  EXPECT_THAT(guideSetup->body, HasSubstr("action=\"/setup/v1/focuser/1/setup\""));
  EXPECT_THAT(guideSetup->body, HasSubstr("value=\"30000\""));  // the guide's Max Step
  const auto choice = RoundTrip(port, GetRequest(port, "/setup"));
  ASSERT_TRUE(choice);
  EXPECT_THAT(choice->body, HasSubstr("href=\"/setup/v1/focuser/0/setup\">Kavrel</a>"));
  EXPECT_THAT(choice->body, HasSubstr("href=\"/setup/v1/focuser/1/setup\">guide</a>"));
  StopServer();
}

TEST_F(SeveralFocusers, AHaltOnOneIsAnsweredWhileTheOthersControllerIsSilent) {
  ControllerWire mainWire;
  PtyServer main(StartingAt(20000), mainWire.Callback());
  SilentController silent;
  Attach("Kavrel", main.DevicePath());
  Attach("guide", silent.Device());
  const int port = Serve();
  ASSERT_NE(port, 0) << m_Server->Err();
  Connect(port, 0, 1);

  // The guide's connect waits on a controller that never answers.
  std::atomic<bool> guideAnswered{false};
  auto guide = std::async(std::launch::async, [&] {
    json answer = Call(port, "PUT", Member(1, "connected"), "Connected=True&ClientID=2");
    guideAnswered = true;
    return answer;
  });
  silent.ReadUntil("#");  // its first frame is out: the guide's thread waits now

  ASSERT_EQ(Call(port, "PUT", Member(0, "move"), "Position=39000&ClientID=1")["ErrorNumber"], 0);
  const json halted = Call(port, "PUT", Member(0, "halt"), "ClientID=1");
  EXPECT_FALSE(guideAnswered) << "the halt waited for the silent controller";
  EXPECT_EQ(halted["ErrorNumber"], 0) << halted;
  EXPECT_TRUE(mainWire.WaitFor(":FQ#"));
  EXPECT_TRUE(AwaitStill(port, 0));

  const json guideAnswer = guide.get();
  EXPECT_NE(guideAnswer["ErrorNumber"], 0) << guideAnswer;
  EXPECT_EQ(silent.ReadUntil("#").find("FQ"), std::string::npos) << "FQ went to the wrong wire";
  EXPECT_EQ(Get(port, 0, "connected")["Value"], true);
  StopServer();
}

TEST_F(SeveralFocusers, OneUnpluggedWhileTheOtherMovesOn) {
  ControllerWire mainWire;
  PtyServer main(StartingAt(20000), mainWire.Callback());
  auto guide = std::make_unique<PtyServer>(StartingAt(5000));
  Attach("Kavrel", main.DevicePath());
  Attach("guide", guide->DevicePath());
  const int port = Serve();
  ASSERT_NE(port, 0) << m_Server->Err();
  Connect(port, 0, 1);
  Connect(port, 1, 2);

  ASSERT_EQ(Call(port, "PUT", Member(0, "move"), "Position=21000&ClientID=1")["ErrorNumber"], 0);
  guide.reset();  // unplugged
  const json lost = Get(port, 1, "position", 2);
  EXPECT_NE(lost["ErrorNumber"], 0) << lost;
  ASSERT_TRUE(AwaitStill(port, 0));
  EXPECT_EQ(Get(port, 0, "position")["Value"], 21000);
  EXPECT_EQ(Get(port, 0, "connected")["Value"], true);
  StopServer();
}

TEST_F(SeveralFocusers, UniqueIdsStayWithTheirFocuserAcrossARestartAndAReorder) {
  const int first = Serve({"--device", "/dev/kavrel-none", "--focuser", "Kavrel"});
  ASSERT_NE(first, 0) << m_Server->Err();
  const auto alone = Devices(first);
  StopServer();
  const int both = Serve();
  ASSERT_NE(both, 0) << m_Server->Err();
  const auto inOrder = Devices(both);
  StopServer();
  const int reordered = Serve({"--focuser", "guide", "--focuser", "kavrel"});
  ASSERT_NE(reordered, 0) << m_Server->Err();
  const auto swapped = Devices(reordered);
  StopServer();

  ASSERT_EQ(alone.size(), 1u);
  ASSERT_EQ(inOrder.size(), 2u);
  ASSERT_EQ(swapped.size(), 2u);
  EXPECT_EQ(inOrder[0], alone[0]);
  EXPECT_EQ(swapped[0], inOrder[1]);
  EXPECT_EQ(swapped[1], inOrder[0]);
}

// --simulate N gives each of the first N focusers a simulated controller;
// --device, which names one device, is refused for several.
TEST_F(SeveralFocusers, SimulateGivesEachServedFocuserItsOwnController) {
  const Result tooMany = Kavrel({"serve", "--simulate", "3", "--port", "0"});
  EXPECT_EQ(tooMany.exitCode, 2);
  EXPECT_THAT(tooMany.err, HasSubstr("--simulate 3 needs 3 focusers; the profile has 2."));
  const Result device = Kavrel({"--device", "/dev/null", "serve", "--port", "0"});
  EXPECT_EQ(device.exitCode, 2);
  EXPECT_THAT(device.err, HasSubstr("--device names one device, and this serve has 2 focusers."));
  const Result twice = Kavrel({"serve", "--focuser", "guide", "--focuser", "GUIDE"});
  EXPECT_EQ(twice.exitCode, 2);

  const int port = Serve({"--focuser", "guide"});
  ASSERT_NE(port, 0) << m_Server->Err();
  const auto alone = Devices(port);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].first, "guide");
  StopServer();

  std::vector<std::string> arguments{KAVREL_PROGRAM, "--profile", m_Profile.string(), "serve",
                                     "--simulate",   "2",         "--port",           "0"};
  m_Server = std::make_unique<Subprocess>(arguments);
  ASSERT_TRUE(m_Server->WaitForOutput("focuser/1: guide", std::chrono::seconds(30)))
      << m_Server->Out() << m_Server->Err();
  const std::string out = m_Server->Out();
  EXPECT_THAT(out, HasSubstr("Focuser Kavrel: simulated controller on /dev/"));
  EXPECT_THAT(out, HasSubstr("Focuser guide: simulated controller on /dev/"));
  StopServer();
}

// --focuser on the commands of one focuser, config add and config remove.
TEST_F(SeveralFocusers, CommandsOfOneFocuserTakeItsName) {
  TwoControllers controllers;
  ASSERT_NO_FATAL_FAILURE(AttachBoth(controllers));
  auto& [mainWire, guideWire, main, guide] = controllers;
  struct Row {
    std::vector<std::string> arguments;
    int exitCode;
    std::string says;  // on standard output, or error
  } rows[] = {
      {{"--json", "status", "--focuser", "guide"}, 0, "\"Position\": 5000"},
      {{"--json", "status"}, 0, "\"Position\": 20000"},
      {{"--focuser", "GUIDE", "move", "5100"}, 0, ""},
      {{"halt", "--focuser", "guide"}, 0, ""},
      {{"config", "--focuser", "guide"}, 0, "Focuser: guide (of Kavrel, guide;"},
      {{"status", "--focuser", "finder"}, 1, "There is no focuser \"finder\""},
      {{"status", "--focuser", "guide", "--focuser", "Kavrel"}, 2, "works on one focuser"},
      {{"config", "add", "Guide"}, 1, "There is a focuser \"guide\" already"},
      {{"config", "add", "guide scope"}, 1, "is not a focuser name: a name has 1 to 32"},
      {{"config", "remove", "Kavrel"}, 1, "The first focuser, Kavrel, cannot be removed"},
      {{"--json", "status", "--focuser", "guide"}, 0, "\"Position\": 5100"},
  };
  for (const Row& row : rows) {
    const Result result = Kavrel(row.arguments);
    std::string line;
    for (const std::string& word : row.arguments) line += word + " ";
    EXPECT_EQ(result.exitCode, row.exitCode) << line << result.err;
    EXPECT_THAT(result.out + result.err, HasSubstr(row.says)) << line;
  }
  EXPECT_TRUE(guideWire.WaitFor(":FQ#"));
  for (const std::string& frame : mainWire.Received()) {
    EXPECT_EQ(frame.find("FQ"), std::string::npos) << "the first focuser was halted";
  }

  // Refused while served, with who serves it; removed once the server stops.
  ASSERT_NE(Serve(), 0) << m_Server->Err();
  const Result refused = Kavrel({"config", "remove", "guide"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("in use by kavrel serve (pid "));
  StopServer();
  const Result removed = Kavrel({"config", "remove", "guide"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(Kavrel({"status", "--focuser", "guide"}).exitCode, 1);
}

}  // namespace
}  // namespace kavrel::e2e
