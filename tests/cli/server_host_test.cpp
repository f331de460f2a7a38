// `kavrel serve` and `kavrel indi` on the virtual host: the server host's
// platform, focuser and stop sequence, with the server's real sockets in
// front and the simulated controller on the virtual clock behind, which
// stands still, so a move runs until something stops it.
#include "cli/server_host.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "cli_test_host.h"
#include "indi_peer.h"
#include "protocol/commands.h"

namespace kavrel::cli::testing {
namespace {

using Json = nlohmann::json;

int PortIn(const std::string& startLines) {
  std::smatch found;
  if (!std::regex_search(startLines, found, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) {
    return 0;
  }
  return std::stoi(found[1]);
}

struct Answer {
  int status = 0;
  Json body;
};

Answer Put(httplib::Client& http, const std::string& member, const std::string& form) {
  const httplib::Result result =
      http.Put(("/api/v1/focuser/0/" + member).c_str(), form, "application/x-www-form-urlencoded");
  if (!result) return {};
  return {result->status, Json::parse(result->body, nullptr, false)};
}

size_t FramesSent(const ControllerModel& model, const std::string& frame) {
  size_t count = 0;
  for (const FrameLogEntry& entry : model.Log()) {
    if (entry.direction == FrameDirection::kReceived && entry.frame == frame) ++count;
  }
  return count;
}

// Whether the driver's next poll comes between the stop signal and the stop
// sequence; the signal does not cut its wait for the reply short (only the
// stop sequence does, once the callers are answered), so the poll ends as
// usual.
class ServerHostStop : public ::testing::TestWithParam<bool> {};

TEST_P(ServerHostStop, WhileAMoveRunsAnswersTheWaitingCallerAndHaltsTheMotor) {
  const bool pollBetween = GetParam();
  CliTestHost host;
  host.servers = true;
  Answer linked;
  Answer moved;
  Answer waiting;
  std::atomic<bool> moveAnswered{false};
  std::thread client;
  host.whileServing = [&](ServingApartment& apartment) {
    if (!client.joinable()) {
      const int port = PortIn(host.out.str());
      ASSERT_NE(port, 0) << host.out.str();
      client = std::thread([&, port] {
        httplib::Client http("127.0.0.1", port);
        linked = Put(http, "connected", "Connected=True&ClientID=1");
        moved = Put(http, "move", "Position=25000&ClientID=1");
        moveAnswered = true;
        // Queued on the driver's thread, which the stop comes before.
        waiting = Put(http, "tempcomp", "TempComp=False&ClientID=1");
      });
      return;
    }
    if (moveAnswered && apartment.Arrived() > 0) {
      host.stopSignals.Request(SIGINT);
      if (pollBetween) host.services.apartment.Advance(std::chrono::seconds(1));
    }
  };

  const int status = host.Run({"serve", "--simulate", "--port", "0", "--no-discovery"});
  if (client.joinable()) client.join();

  EXPECT_EQ(status, 0) << host.err.str();
  EXPECT_EQ(linked.body.value("ErrorNumber", -1), 0) << linked.body;
  EXPECT_EQ(moved.body.value("ErrorNumber", -1), 0) << moved.body;
  // The caller still waiting was answered, over its socket, before the loop
  // stopped: the server stops, and nothing was carried out.
  EXPECT_EQ(waiting.status, 200);
  EXPECT_NE(waiting.body.value("ErrorNumber", 0), 0) << waiting.body;
  EXPECT_NE(waiting.body.value("ErrorMessage", std::string()).find("stopping"), std::string::npos)
      << waiting.body;
  ASSERT_NE(host.model, nullptr);
  EXPECT_EQ(FramesSent(*host.model, commands::Frame(commands::kStop)), 1u);
  EXPECT_FALSE(host.model->MotorRunning());
  EXPECT_NE(host.model->Position(), 25000);
  EXPECT_NE(host.out.str().find("Stopping."), std::string::npos) << host.out.str();
}

// INDI's client is told the end of the move it waits for, with the motor
// halted, and the stop sequence is the same.
TEST(ServerHostIndi, AStopWhileAMoveRunsEndsTheMoveForItsClientAndHaltsTheMotor) {
  CliTestHost host;
  host.servers = true;
  std::atomic<bool> busy{false};
  std::optional<indi::XmlElement> ended;
  std::string clientFailure;
  std::thread client;
  host.whileServing = [&](ServingApartment&) {
    if (!client.joinable()) {
      std::smatch found;
      const std::string log = host.err.str();
      ASSERT_TRUE(std::regex_search(log, found, std::regex(R"(127\.0\.0\.1:(\d+))"))) << log;
      client = std::thread([&, port = std::stoi(found[1])] {
        e2e::IndiClient indi(port);
        indi.Send(e2e::GetProperties());
        indi.Send(e2e::Connect(true));
        if (!indi.WaitFor(e2e::Is("setSwitchVector", "CONNECTION", "Ok"),
                          std::chrono::seconds(20))) {
          clientFailure = "not connected";
        }
        indi.Send(e2e::MoveTo(25000));
        if (!indi.WaitFor(e2e::Is("setNumberVector", "ABS_FOCUS_POSITION", "Busy"),
                          std::chrono::seconds(20))) {
          clientFailure = "no Busy";
        }
        busy = true;
        ended = indi.WaitFor(e2e::Ends("ABS_FOCUS_POSITION"), std::chrono::seconds(20));
      });
      return;
    }
    if (busy) host.stopSignals.Request(SIGINT);
  };

  const int status = host.Run({"indi", "--simulate", "--port", "0"});
  if (client.joinable()) client.join();

  EXPECT_EQ(status, 0) << host.err.str();
  EXPECT_EQ(clientFailure, "");
  ASSERT_TRUE(ended) << host.err.str();
  EXPECT_EQ(*ended->Attribute("state"), "Alert");
  ASSERT_NE(host.model, nullptr);
  EXPECT_EQ(FramesSent(*host.model, commands::Frame(commands::kStop)), 1u);
  EXPECT_FALSE(host.model->MotorRunning());
  EXPECT_NE(host.err.str().find("Stopping."), std::string::npos) << host.err.str();
}

INSTANTIATE_TEST_SUITE_P(Cli, ServerHostStop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("APollCutShortBetween")
                                             : std::string("NoPollBetween");
                         });

}  // namespace
}  // namespace kavrel::cli::testing
