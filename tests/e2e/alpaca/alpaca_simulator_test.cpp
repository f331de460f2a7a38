// The whole stack of `kavrel serve --simulate` in one process: the simulated
// controller on a pseudo-terminal, the POSIX serial port, TOML profile store
// and event loop, the driver, and the Alpaca server on loopback. Waits poll
// the server with a generous limit and never assert durations.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "alpaca/alpaca_server.h"
#include "driver/focuser.h"
#include "driver/hosted_focuser.h"
#include "platform/posix/posix_stack.h"
#include "simulator/pty_server.h"

namespace kavrel::e2e {
namespace {

using nlohmann::json;

class AlpacaSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kavrel-alpaca-simulator-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_ProfileDirectory = pattern;
    PosixOptions posix;
    posix.profileDirectory = m_ProfileDirectory;
    posix.devicePath = m_Simulator->DevicePath();
    m_Stack = std::make_unique<PosixStack>(posix);
    // As `kavrel serve` hosts it.
    m_Focuser = std::make_unique<HostedFocuser>(
        m_Stack->Services(),
        FocuserOptions{
            .haltMotorFoundMoving = true, .readPositionWhileMoving = true, .notice = {}});
    alpaca::AlpacaOptions options;
    options.port = 0;
    options.discovery = false;
    m_Server = std::make_unique<alpaca::AlpacaServer>(m_Stack->Services(), m_Focuser->Queue(),
                                                      m_Focuser->Object(), nullptr, options);
    m_Server->Start();
    m_Client = std::make_unique<httplib::Client>("127.0.0.1", m_Server->Port());
    m_Client->set_read_timeout(30, 0);
  }
  void TearDown() override {
    m_Client.reset();
    m_Server.reset();
    m_Focuser.reset();
    m_Stack.reset();
    std::filesystem::remove_all(m_ProfileDirectory);
  }

  json Call(const std::string& method, const std::string& member, const std::string& form = "") {
    const std::string path = "/api/v1/focuser/0/" + member;
    auto result = method == "GET"
                      ? m_Client->Get(path.c_str())
                      : m_Client->Put(path.c_str(), form, "application/x-www-form-urlencoded");
    EXPECT_TRUE(result) << member;
    if (!result) return json();
    EXPECT_EQ(result->status, 200) << member << ": " << result->body;
    const json body = json::parse(result->body);
    EXPECT_EQ(body["ErrorNumber"], 0) << member << ": " << body.dump();
    return body;
  }
  bool WaitUntilStopped() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      if (Call("GET", "ismoving")["Value"] == false) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::filesystem::path m_ProfileDirectory;
  // The frames the controller received.
  std::vector<std::string> Received() {
    std::lock_guard lock(m_FramesMutex);
    return m_Frames;
  }
  // The frames once the controller has read `last` after the first `after`:
  // a frame without a reply (FQ) may still be on its way through the pty
  // when the call that sent it has been answered.
  std::vector<std::string> ReceivedEndingWith(const std::string& last, size_t after) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> frames = Received();
    while ((frames.size() <= after || frames.back() != last) &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      frames = Received();
    }
    return frames;
  }
  int32_t ControllerPosition() {
    int32_t position = 0;
    m_Simulator->Inspect(
        [&position](const ControllerModel& model) { position = model.Position(); });
    return position;
  }
  bool MotorRunning() {
    bool running = false;
    m_Simulator->Inspect(
        [&running](const ControllerModel& model) { running = model.MotorRunning(); });
    return running;
  }

  std::mutex m_FramesMutex;
  std::vector<std::string> m_Frames;
  std::unique_ptr<PtyServer> m_Simulator =
      std::make_unique<PtyServer>(ControllerConfig{}, [this](const FrameLogEntry& entry) {
        if (entry.direction != FrameDirection::kReceived) return;
        std::lock_guard lock(m_FramesMutex);
        m_Frames.push_back(entry.frame);
      });
  std::unique_ptr<PosixStack> m_Stack;
  std::unique_ptr<HostedFocuser> m_Focuser;
  std::unique_ptr<alpaca::AlpacaServer> m_Server;
  std::unique_ptr<httplib::Client> m_Client;
};

TEST_F(AlpacaSimulatorTest, ConnectMovePollHaltOverThePseudoTerminal) {
  Call("PUT", "connected", "Connected=True");
  EXPECT_EQ(Call("GET", "connected")["Value"], true);
  EXPECT_EQ(Call("GET", "absolute")["Value"], true);
  EXPECT_EQ(Call("GET", "position")["Value"], 20000);  // the simulator's start

  Call("PUT", "move", "Position=20100");
  EXPECT_EQ(Call("GET", "ismoving")["Value"], true);
  ASSERT_TRUE(WaitUntilStopped());
  EXPECT_EQ(Call("GET", "position")["Value"], 20100);
  int32_t reached = 0;
  m_Simulator->Inspect([&reached](const ControllerModel& model) { reached = model.Position(); });
  EXPECT_EQ(reached, 20100);

  Call("PUT", "move", "Position=30000");
  Call("PUT", "halt");
  EXPECT_EQ(Call("GET", "ismoving")["Value"], false);
  const int32_t halted = Call("GET", "position")["Value"];
  EXPECT_GE(halted, 20100);
  EXPECT_LT(halted, 30000);

  Call("PUT", "connected", "Connected=False");
  EXPECT_EQ(Call("GET", "connected")["Value"], false);
}

// Every way the link ends while a move runs (the management API's
// disconnect, the last client's Connected=False) sends FQ before the port
// closes; the next client's link finds the motor standing, and what it reads
// is where the motor stands.
TEST_F(AlpacaSimulatorTest, ARelinkAfterAnUnlinkMidMoveReadsTheMotorAsItIs) {
  const std::pair<const char*, std::function<void()>> unlinks[] = {
      {"management disconnect",
       [this] {
         auto result = m_Client->Put("/management/v1/clients/disconnect", "",
                                     "application/x-www-form-urlencoded");
         ASSERT_TRUE(result);
         EXPECT_EQ(json::parse(result->body)["ErrorNumber"], 0) << result->body;
       }},
      {"the last client's Connected=False",
       [this] { Call("PUT", "connected", "Connected=False&ClientID=1"); }},
  };
  int target = 38000;
  for (const auto& [name, unlink] : unlinks) {
    SCOPED_TRACE(name);
    Call("PUT", "connected", "Connected=True&ClientID=1");
    Call("PUT", "move", "Position=" + std::to_string(target) + "&ClientID=1");
    target -= 4000;
    ASSERT_EQ(Call("GET", "ismoving?ClientID=1")["Value"], true);
    const size_t before = Received().size();
    unlink();
    const std::vector<std::string> atUnlink = ReceivedEndingWith(":FQ#", before);
    ASSERT_GT(atUnlink.size(), before);
    EXPECT_EQ(atUnlink.back(), ":FQ#");

    Call("PUT", "connected", "Connected=True&ClientID=2");
    const std::vector<std::string> atLink = Received();
    EXPECT_EQ(std::vector<std::string>(atLink.begin() + static_cast<long>(atUnlink.size()),
                                       atLink.begin() + static_cast<long>(atUnlink.size()) + 2),
              (std::vector<std::string>{":GM#", ":GI#"}));
    EXPECT_EQ(Call("GET", "ismoving?ClientID=2")["Value"], false);
    EXPECT_EQ(Call("GET", "devicestate?ClientID=2")["Value"][0]["Value"], false);
    // Braking, at most, ends soon; then every read agrees with the controller.
    for (int attempt = 0; attempt < 300 && MotorRunning(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(MotorRunning());
    EXPECT_EQ(Call("GET", "position?ClientID=2")["Value"], ControllerPosition());
    EXPECT_EQ(Call("GET", "ismoving?ClientID=2")["Value"], false);
    Call("PUT", "connected", "Connected=False&ClientID=2");
  }
}

// The controller goes away mid-move (its pseudo-terminal hangs up, as an
// unplugged adapter does): the next poll fails, the driver is unlinked, and
// each client hears why once.
TEST_F(AlpacaSimulatorTest, AControllerThatVanishesMidMoveUnlinksForEveryClient) {
  Call("PUT", "connected", "Connected=True&ClientID=1");
  Call("PUT", "connected", "Connected=True&ClientID=2");
  Call("PUT", "move", "Position=30000&ClientID=1");  // fifty seconds at the slow speed
  m_Simulator.reset();  // closes the pseudo-terminal: the device hangs up

  auto ismoving = [this](int client) {
    auto result = m_Client->Get(("/api/v1/focuser/0/ismoving?ClientID=" + std::to_string(client)));
    return result ? json::parse(result->body) : json();
  };
  json failed;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    failed = ismoving(1);
    if (failed["ErrorNumber"] != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(failed["ErrorNumber"], 0x500) << failed.dump();
  EXPECT_NE(failed["ErrorMessage"].get<std::string>().find("was disconnected"), std::string::npos)
      << failed.dump();
  EXPECT_EQ(ismoving(1)["ErrorNumber"], 0x407);
  EXPECT_EQ(ismoving(2)["ErrorMessage"], failed["ErrorMessage"]);
  EXPECT_EQ(ismoving(2)["ErrorNumber"], 0x407);
  for (const char* client : {"1", "2"}) {
    EXPECT_EQ(Call("GET", std::string("connected?ClientID=") + client)["Value"], false) << client;
  }
}

}  // namespace
}  // namespace kavrel::e2e
