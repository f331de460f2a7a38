// The Alpaca server over real HTTP on loopback, with the driver on a real
// apartment thread and the fake controller behind it: connect, move, poll,
// halt, errors and transaction numbers as a client sees them. Waits for
// motion poll the server with a generous limit and never assert durations.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "alpaca/alpaca_server.h"
#include "driver/focuser.h"
#include "driver/hosted_focuser.h"
#include "platform/tracing_services.h"
#include "support/e2e_services.h"
#include "support/sent_frames.h"

namespace kavrel::e2e {
namespace {

using nlohmann::json;

class AlpacaHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Focuser = std::make_unique<HostedFocuser>(m_Traced);
    alpaca::AlpacaOptions options;
    options.port = 0;
    options.discovery = false;
    m_Server = std::make_unique<alpaca::AlpacaServer>(m_Traced, m_Focuser->Queue(),
                                                      m_Focuser->Object(), &m_Wire, options);
    m_Server->Start();
    m_Client = std::make_unique<httplib::Client>("127.0.0.1", m_Server->Port());
    m_Client->set_read_timeout(20, 0);
  }
  void TearDown() override {
    m_Client.reset();
    m_Server.reset();
    m_Focuser.reset();
  }

  json Get(const std::string& member, const std::string& query = "") {
    auto result = m_Client->Get(("/api/v1/focuser/0/" + member + query).c_str());
    EXPECT_TRUE(result) << member;
    if (!result) return json();
    EXPECT_EQ(result->status, 200) << member << ": " << result->body;
    return json::parse(result->body);
  }
  httplib::Result PutRaw(const std::string& member, const std::string& form) {
    return m_Client->Put(("/api/v1/focuser/0/" + member).c_str(), form,
                         "application/x-www-form-urlencoded");
  }
  json Put(const std::string& member, const std::string& form) {
    auto result = PutRaw(member, form);
    EXPECT_TRUE(result) << member;
    if (!result) return json();
    EXPECT_EQ(result->status, 200) << member << ": " << result->body;
    return json::parse(result->body);
  }
  bool WaitUntilStopped() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      if (Get("ismoving")["Value"] == false) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  E2eServices m_Services;
  WireRecorder m_Wire;
  TracingServices m_Traced{m_Services, [this](const WireEvent& event) { m_Wire.Record(event); }};
  std::unique_ptr<HostedFocuser> m_Focuser;
  std::unique_ptr<alpaca::AlpacaServer> m_Server;
  std::unique_ptr<httplib::Client> m_Client;
};

TEST_F(AlpacaHttpTest, ConnectMovePollAndHalt) {
  const json connect = Put("connected", "Connected=True&ClientID=7&ClientTransactionID=41");
  EXPECT_EQ(connect["ErrorNumber"], 0) << connect.dump();
  EXPECT_EQ(connect["ClientTransactionID"], 41);
  // Connected is each client's own; the other members serve whoever asks.
  EXPECT_EQ(Get("connected", "?ClientID=7")["Value"], true);
  EXPECT_EQ(Get("connected")["Value"], false);
  EXPECT_EQ(Get("absolute")["Value"], true);
  EXPECT_EQ(Get("position")["Value"], 1000);

  EXPECT_EQ(Put("move", "Position=2000")["ErrorNumber"], 0);
  EXPECT_EQ(Get("ismoving")["Value"], true);
  ASSERT_TRUE(WaitUntilStopped());
  EXPECT_EQ(Get("position")["Value"], 2000);

  EXPECT_EQ(Put("move", "Position=3000")["ErrorNumber"], 0);
  EXPECT_EQ(Put("halt", "")["ErrorNumber"], 0);
  EXPECT_EQ(Get("ismoving")["Value"], false);
  EXPECT_EQ(Get("position")["Value"], 2500);  // the fake controller stops halfway

  // The wire saw the move: target 2000 is ":SN07D0#", then a go and the polls.
  bool sawTarget = false;
  for (const WireEvent& event : m_Wire.Events()) sawTarget |= event.text == ":SN07D0#";
  EXPECT_TRUE(sawTarget);

  EXPECT_EQ(Put("connected", "Connected=False&ClientID=7")["ErrorNumber"], 0);
  EXPECT_EQ(Get("connected", "?ClientID=7")["Value"], false);
  EXPECT_EQ(Get("position")["ErrorNumber"], 0x407);
}

// An imaging program (ClientID 11) and the control page (ClientID 22), each
// on its own connection: the page's disconnect leaves the program connected.
TEST_F(AlpacaHttpTest, OneClientsDisconnectLeavesTheOtherConnected) {
  httplib::Client imaging("127.0.0.1", m_Server->Port());
  httplib::Client page("127.0.0.1", m_Server->Port());
  auto call = [](httplib::Client& client, const std::string& method, const std::string& member,
                 const std::string& clientId, const std::string& form = "") {
    const std::string path = "/api/v1/focuser/0/" + member;
    auto result = method == "GET" ? client.Get((path + "?ClientID=" + clientId).c_str())
                                  : client.Put(path.c_str(), form + "&ClientID=" + clientId,
                                               "application/x-www-form-urlencoded");
    EXPECT_TRUE(result) << member;
    return result ? json::parse(result->body) : json();
  };
  EXPECT_EQ(call(imaging, "PUT", "connected", "11", "Connected=True")["ErrorNumber"], 0);
  EXPECT_EQ(call(page, "PUT", "connected", "22", "Connected=True")["ErrorNumber"], 0);
  EXPECT_EQ(call(page, "PUT", "connected", "22", "Connected=False")["ErrorNumber"], 0);

  EXPECT_EQ(call(imaging, "GET", "connected", "11")["Value"], true);
  EXPECT_EQ(call(page, "GET", "connected", "22")["Value"], false);
  const json position = call(imaging, "GET", "position", "11");
  EXPECT_EQ(position["ErrorNumber"], 0) << position.dump();
  EXPECT_EQ(position["Value"], 1000);

  EXPECT_EQ(call(imaging, "PUT", "disconnect", "11")["ErrorNumber"], 0);
  // The asynchronous disconnect ends on the driver's thread; Connecting says when.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (call(imaging, "GET", "connecting", "11")["Value"] == true &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(call(imaging, "GET", "connected", "11")["Value"], false);
  EXPECT_EQ(call(page, "GET", "position", "22")["ErrorNumber"], 0x407);
}

TEST_F(AlpacaHttpTest, ErrorsAsAClientSeesThem) {
  EXPECT_EQ(Put("move", "Position=10")["ErrorNumber"], 0x407);
  Put("connected", "Connected=True");
  const json stepSize = Get("stepsize");
  EXPECT_EQ(stepSize["ErrorNumber"], 0x400);
  EXPECT_EQ(stepSize["ErrorMessage"], "Property StepSize  is not implemented in this driver.");
  EXPECT_EQ(Put("move", "Position=40001")["ErrorNumber"], 0x401);

  auto missing = PutRaw("move", "position=10");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(missing->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  // A PUT's parameters come from its form body, never from the query string.
  auto inQuery =
      m_Client->Put("/api/v1/focuser/0/move?Position=10", "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(inQuery);
  EXPECT_EQ(inQuery->status, 400);
  auto unreadable = PutRaw("move", "Position=12.5");
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->status, 400);
  auto unknown = m_Client->Get("/api/v1/focuser/0/nosuchthing");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  auto otherDevice = m_Client->Get("/api/v1/focuser/3/position");
  ASSERT_TRUE(otherDevice);
  EXPECT_EQ(otherDevice->status, 404);
}

TEST_F(AlpacaHttpTest, TransactionNumbers) {
  const json first = Get("connected", "?clienttransactionid=12&ClientID=3");
  EXPECT_EQ(first["ClientTransactionID"], 12);
  const uint32_t server = first["ServerTransactionID"];
  EXPECT_EQ(server, 1u);
  EXPECT_EQ(Get("name")["ServerTransactionID"], server + 1);
  EXPECT_EQ(Get("name", "?ClientTransactionID=4294967296")["ClientTransactionID"], 0);
}

TEST_F(AlpacaHttpTest, ForeignHostAndOversizedRequestsAreRefused) {
  auto rebound = m_Client->Get("/api/v1/focuser/0/connected", {{"Host", "evil.example"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 421);
  const std::string huge(64 * 1024, 'a');
  auto oversized = PutRaw("move", "Position=1&Padding=" + huge);
  ASSERT_TRUE(oversized);
  EXPECT_EQ(oversized->status, 413);
}

TEST_F(AlpacaHttpTest, StoppingTheServerMidMoveHaltsTheFocuserBeforeThePortCloses) {
  Put("connected", "Connected=True");
  EXPECT_EQ(Put("move", "Position=3000")["ErrorNumber"], 0);
  ASSERT_EQ(Get("ismoving")["Value"], true);
  m_Client.reset();
  m_Server.reset();
  const std::vector<std::string> sent = SentFrames(m_Wire);
  const auto go = std::find(sent.begin(), sent.end(), ":FG#");
  ASSERT_NE(go, sent.end());
  EXPECT_NE(std::find(go, sent.end(), ":FQ#"), sent.end());
  EXPECT_FALSE(m_Focuser->Calls().Wait(
      [focuser = m_Focuser.get()] { return focuser->Object().IsMoving(); }));
}

TEST_F(AlpacaHttpTest, ManyClientsAtOnceAllGetAnswers) {
  Put("connected", "Connected=True");
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int index = 0; index < 48; ++index) {
    clients.emplace_back([this, &answered] {
      httplib::Client client("127.0.0.1", m_Server->Port());
      client.set_read_timeout(30, 0);
      for (int request = 0; request < 5; ++request) {
        auto result = client.Get("/api/v1/focuser/0/ismoving");
        if (result && result->status == 200 && json::parse(result->body)["ErrorNumber"] == 0) {
          ++answered;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, 48 * 5);
}

}  // namespace
}  // namespace kavrel::e2e
