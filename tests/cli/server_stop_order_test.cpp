// The servers' stop with the driver's thread held in a receive by a silent
// controller and callers queued behind it: the callers are answered that
// the server stops before the receive is interrupted, so none of their calls
// starts (and fails with "interrupted"), and the interrupt then frees the
// driver's thread for the stop at once. The held controller's host makes
// the worst order certain: once interrupted, the driver's thread runs all
// it was given before the server's next step.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#include "held_controller_host.h"
#include "indi_peer.h"

namespace kavrel::cli::testing {
namespace {

using Json = nlohmann::json;

TEST(ServerStopOrder, ServeAnswersEveryCallerQueuedBehindASilentReceiveThatTheServerStops) {
  constexpr int kCallers = 10;
  HeldControllerHost host;
  std::vector<std::thread> clients;
  // Each caller's answer's body, or why none came.
  std::vector<std::optional<std::string>> answers(kCallers);
  std::vector<std::string> failures(kCallers);
  host.whileServing = [&] {
    std::smatch found;
    const std::string lines = host.out.str();
    ASSERT_TRUE(std::regex_search(lines, found, std::regex(R"(http://127\.0\.0\.1:(\d+)/)")))
        << lines;
    const int port = std::stoi(found[1]);
    // The check for a motor left running holds the driver's thread.
    host.Held().AwaitBlockedReceives(1);
    const size_t before = host.Posted();
    for (int client = 0; client < kCallers; ++client) {
      clients.emplace_back([&answers, &failures, client, port] {
        httplib::Client http("127.0.0.1", port);
        http.set_read_timeout(std::chrono::seconds(60));
        const httplib::Result result = http.Put(
            "/api/v1/focuser/0/connected", "Connected=True&ClientID=" + std::to_string(client + 1),
            "application/x-www-form-urlencoded");
        if (result) {
          answers[client] = result->body;
        } else {
          failures[client] = httplib::to_string(result.error());
        }
      });
    }
    host.AwaitPosted(before + kCallers);  // every call is queued
    host.stopSignals.Request(SIGTERM);
  };

  const int status = host.Run({"serve", "--port", "0", "--no-discovery"});
  for (std::thread& client : clients) client.join();

  EXPECT_EQ(status, 0) << host.err.str();
  ASSERT_EQ(clients.size(), static_cast<size_t>(kCallers)) << host.err.str();
  for (int client = 0; client < kCallers; ++client) {
    SCOPED_TRACE(client + 1);
    ASSERT_TRUE(answers[client]) << "unanswered: " << failures[client];
    const Json body = Json::parse(*answers[client], nullptr, false);
    EXPECT_EQ(body.value("ErrorNumber", 0), 0x5FF) << *answers[client];
    EXPECT_EQ(body.value("ErrorMessage", std::string()),
              "The server is stopping; the call was not carried out.");
  }
  // Only the check's frame had gone out: no queued connect was started.
  EXPECT_EQ(host.framesWhenInterrupted, std::vector<std::string>{":GM#"});
  EXPECT_NE(host.out.str().find("Stopping."), std::string::npos) << host.out.str();
}

// The same order under INDI: the client whose connect waits behind the
// silent receive is told that the server stops, and the connect never
// starts.
TEST(ServerStopOrder, IndiTellsTheClientQueuedBehindASilentReceiveThatTheServerStops) {
  HeldControllerHost host;
  std::thread client;
  std::optional<indi::XmlElement> ended;
  std::string clientFailure;
  host.whileServing = [&] {
    std::smatch found;
    const std::string log = host.err.str();
    ASSERT_TRUE(std::regex_search(log, found, std::regex(R"(127\.0\.0\.1:(\d+))"))) << log;
    host.Held().AwaitBlockedReceives(1);
    const size_t before = host.Posted();
    std::promise<void> queued;
    client = std::thread([&, port = std::stoi(found[1])] {
      e2e::IndiClient indi(port);
      indi.Send(e2e::GetProperties());
      indi.Send(e2e::Connect(true));
      if (!indi.WaitFor(e2e::Is("setSwitchVector", "CONNECTION", "Busy"))) {
        clientFailure = "no Busy";
      }
      queued.set_value();
      ended = indi.WaitFor([](const indi::XmlElement& message) {
        return e2e::Is("setSwitchVector", "CONNECTION")(message) &&
               *message.Attribute("state") != "Busy";
      });
    });
    queued.get_future().wait();
    host.AwaitPosted(before + 1);  // the connect is queued
    host.stopSignals.Request(SIGTERM);
  };

  const int status = host.Run({"indi", "--port", "0"});
  if (client.joinable()) client.join();

  EXPECT_EQ(status, 0) << host.err.str();
  EXPECT_EQ(clientFailure, "");
  ASSERT_TRUE(ended) << host.err.str();
  EXPECT_EQ(*ended->Attribute("state"), "Alert");
  const std::string* message = ended->Attribute("message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(*message,
            "Connect failed: The server is stopping; the call was not carried out. (Kavrel, "
            "0x800406FF)");
  EXPECT_EQ(host.framesWhenInterrupted, std::vector<std::string>{":GM#"});
}

}  // namespace
}  // namespace kavrel::cli::testing
