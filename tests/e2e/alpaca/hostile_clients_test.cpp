// The Alpaca server under hostile and unlucky clients on loopback: heads
// that never end, idle connections, pipelined requests, oversized lengths,
// duplicate Host headers, transfer codings the server does not decode (and a
// request smuggled behind them), odd targets and body types, an address or many
// holding every connection and a flood of setup page loads. Each row says
// what the odd client gets and checks that a normal client (cpp-httplib, from
// another address) is still served.
// Limits on the waits only keep a broken server from hanging the suite.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <vector>

#include "alpaca/alpaca_server.h"
#include "driver/focuser.h"
#include "driver/hosted_focuser.h"
#include "platform/tracing_services.h"
#include "support/e2e_services.h"
#include "support/loopback_client.h"
#include "support/sent_frames.h"

namespace kavrel::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Connections = std::vector<std::unique_ptr<LoopbackConnection>>;

constexpr auto kAnswerLimit = 20s;

std::string Source(int index) { return "127.0.1." + std::to_string(1 + index % 250); }

class HostileClientsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RaiseOpenFileLimit(); }

  void SetUp() override {
    m_Focuser = std::make_unique<HostedFocuser>(m_Traced);
    alpaca::AlpacaOptions options;
    // Short, so that rows about the deadline end soon.
    options.requestDeadlineSeconds = 1;
    StartServer(options);
  }
  // Starts the server (in place of the one running) on a free port, without discovery.
  void StartServer(alpaca::AlpacaOptions options) {
    m_Server.reset();
    options.port = 0;
    options.discovery = false;
    m_Server = std::make_unique<alpaca::AlpacaServer>(m_Traced, m_Focuser->Queue(),
                                                      m_Focuser->Object(), &m_Wire, options);
    m_Server->Start();
    m_Port = m_Server->Port();
  }
  void TearDown() override {
    m_Server.reset();
    m_Focuser.reset();
  }

  // What a normal client must still see: GET name answered.
  void ExpectNormalClientServed() {
    httplib::Client client("127.0.0.1", m_Port);
    client.set_read_timeout(20, 0);
    auto result = client.Get("/api/v1/focuser/0/name");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(json::parse(result->body)["Value"], "Kavrel");
  }

  // And a halt, on a fresh connection, reaches the controller.
  void ExpectHaltAndNormalClientServed() {
    auto count = [this] {
      const std::vector<std::string> sent = SentFrames(m_Wire);
      return std::count(sent.begin(), sent.end(), ":FQ#");
    };
    const auto before = count();
    const auto halted = RoundTrip(m_Port, PutRequest(m_Port, "/api/v1/focuser/0/halt", ""));
    ASSERT_TRUE(halted);
    EXPECT_EQ(halted->status, 200);
    EXPECT_EQ(json::parse(halted->body)["ErrorNumber"], 0) << halted->body;
    EXPECT_EQ(count(), before + 1);
    ExpectNormalClientServed();
  }

  void Link() {
    const auto linked =
        RoundTrip(m_Port, PutRequest(m_Port, "/api/v1/focuser/0/connected", "Connected=True"));
    ASSERT_TRUE(linked);
    ASSERT_EQ(json::parse(linked->body)["ErrorNumber"], 0) << linked->body;
  }

  Connections Open(int count, const std::string& firstBytes) {
    Connections connections;
    for (int index = 0; index < count; ++index) {
      connections.push_back(std::make_unique<LoopbackConnection>(m_Port, Source(index)));
      EXPECT_TRUE(connections.back()->Connected());
      if (!firstBytes.empty()) {
        EXPECT_TRUE(connections.back()->Send(firstBytes));
      }
    }
    return connections;
  }

  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(m_Port) + "\r\n"; }

  E2eServices m_Services;
  WireRecorder m_Wire;
  TracingServices m_Traced{m_Services, [this](const WireEvent& event) { m_Wire.Record(event); }};
  std::unique_ptr<HostedFocuser> m_Focuser;
  std::unique_ptr<alpaca::AlpacaServer> m_Server;
  int m_Port = 0;
};

// A PUT whose body the server cannot frame, with a second request behind its
// terminating chunk: a reader that took the wrong length would run it.
std::string Smuggling(const std::string& host, const std::string& codings) {
  return "PUT /api/v1/focuser/0/halt HTTP/1.1\r\n" + host + "Transfer-Encoding: " + codings +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n0\r\n\r\n"
         "PUT /api/v1/focuser/0/move HTTP/1.1\r\n" +
         host + "Content-Length: 10\r\n\r\nPosition=1";
}

// A client that sends `request` alone on a connection and what it must get.
struct RefusedRequest {
  const char* name;
  std::function<std::string(const std::string& host)> request;
  int status;
};

TEST_F(HostileClientsTest, RequestsTheServerCannotTakeAreAnsweredAtOnceAndTheConnectionCloses) {
  const RefusedRequest rows[] = {
      {"two Host headers",
       [](const std::string& host) {
         return "GET /api/v1/focuser/0/name HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n";
       },
       400},
      {"two equal Host headers",
       [](const std::string& host) {
         return "GET /api/v1/focuser/0/name HTTP/1.1\r\n" + host + host + "\r\n";
       },
       400},
      // No body follows: the answer must not wait for it.
      {"Content-Length 10^23",
       [](const std::string& host) {
         return "PUT /api/v1/focuser/0/move HTTP/1.1\r\n" + host +
                "Content-Length: 100000000000000000000000\r\n\r\n";
       },
       400},
      {"Content-Length beyond the body limit",
       [](const std::string& host) {
         return "PUT /api/v1/focuser/0/move HTTP/1.1\r\n" + host +
                "Content-Length: 1000000\r\n\r\nPosition=1";
       },
       413},
      {"a head larger than the limit",
       [](const std::string& host) {
         return "GET /api/v1/focuser/0/name HTTP/1.1\r\n" + host +
                "X-Pad: " + std::string(9000, 'a') + "\r\n\r\n";
       },
       431},
      {"too many header fields",
       [](const std::string& host) {
         std::string head = "GET /api/v1/focuser/0/name HTTP/1.1\r\n" + host;
         for (int field = 0; field < 70; ++field) head += "X-" + std::to_string(field) + ": 1\r\n";
         return head + "\r\n";
       },
       431},
      {"not HTTP", [](const std::string&) { return std::string("HELLO\r\n\r\n"); }, 400},
      // A transfer coding the server does not decode, and a request behind
      // it that must never run as a second one.
      {"Transfer-Encoding xchunked",
       [](const std::string& host) { return Smuggling(host, "xchunked"); }, 501},
      {"Transfer-Encoding chunked, identity",
       [](const std::string& host) { return Smuggling(host, "chunked, identity"); }, 400},
      {"Transfer-Encoding gzip, chunked",
       [](const std::string& host) { return Smuggling(host, "gzip, chunked"); }, 501},
      {"Transfer-Encoding beside a Content-Length",
       [](const std::string& host) {
         return "PUT /api/v1/focuser/0/halt HTTP/1.1\r\n" + host +
                "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" +
                "PUT /api/v1/focuser/0/move HTTP/1.1\r\n" + host +
                "Content-Length: 10\r\n\r\nPosition=1";
       },
       400},
      {"Transfer-Encoding in HTTP/1.0",
       [](const std::string& host) {
         return "PUT /api/v1/focuser/0/halt HTTP/1.0\r\n" + host +
                "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n";
       },
       400},
      {"a JSON body",
       [](const std::string& host) {
         return "PUT /api/v1/focuser/0/move HTTP/1.1\r\n" + host +
                "Content-Type: application/json\r\nContent-Length: 17\r\n\r\n"
                "{\"Position\": 100}";
       },
       400},
      {"an absolute target of another scheme",
       [](const std::string& host) {
         return "GET https://127.0.0.1/api/v1/focuser/0/name HTTP/1.1\r\n" + host + "\r\n";
       },
       400},
  };
  Link();
  for (const RefusedRequest& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackConnection connection(m_Port, Source(1));
    ASSERT_TRUE(connection.Send(row.request(Host())));
    const std::optional<RawReply> reply = connection.Read(kAnswerLimit);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, row.status) << reply->body;
    EXPECT_EQ(reply->headers.at("connection"), "close");
    // Nothing after the refusal is answered: no second request was run.
    EXPECT_FALSE(connection.Read(kAnswerLimit));
    EXPECT_TRUE(connection.ClosedByServer(kAnswerLimit));
    ExpectHaltAndNormalClientServed();
  }
  const std::vector<std::string> sent = SentFrames(m_Wire);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), ":FG#"), 0) << "a smuggled move ran";
}

// A client that sends `request` alone on a connection and what it must get.
struct TakenRequest {
  const char* name;
  std::function<std::string(int port)> request;
  int status;
  const char* inBody;  // what the answer's body must hold
};

TEST_F(HostileClientsTest, OddButWellFramedRequestsAreReadAsTheClientMeantThem) {
  const TakenRequest rows[] = {
      {"an absolute-form target",
       [](int port) {
         return "GET http://127.0.0.1:" + std::to_string(port) +
                "/api/v1/focuser/0/name HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\n\r\n";
       },
       200, "\"Value\":\"Kavrel\""},
      // The host the target names counts, not the Host header beside it.
      {"an absolute-form target naming another host",
       [](int port) {
         return "GET http://evil.example:" + std::to_string(port) +
                "/api/v1/focuser/0/name HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\n\r\n";
       },
       421, "evil.example"},
      {"an escaped slash in a path",
       [](int port) { return GetRequest(port, "/api/v1/focuser%2F0/name"); }, 404, "Not found"},
      {"other escapes in a path",
       [](int port) { return GetRequest(port, "/api/v1/focuser/0/na%6De"); }, 200, "Kavrel"},
      {"a chunked body",
       [](int port) {
         return "PUT /api/v1/focuser/0/halt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nTransfer-Encoding: chunked\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
                "a\r\nClientTran\r\nc\r\nsactionID=71\r\n0\r\n\r\n";
       },
       200, "\"ClientTransactionID\":71"},
      {"a form body without a Content-Type",
       [](int port) {
         return "PUT /api/v1/focuser/0/halt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nContent-Length: 22\r\n\r\nClientTransactionID=72";
       },
       200, "\"ClientTransactionID\":72"},
  };
  Link();
  for (const TakenRequest& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackConnection connection(m_Port, Source(4));
    ASSERT_TRUE(connection.Send(row.request(m_Port)));
    const std::optional<RawReply> reply = connection.Read(kAnswerLimit);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, row.status) << reply->body;
    EXPECT_NE(reply->body.find(row.inBody), std::string::npos) << reply->body;
    ExpectHaltAndNormalClientServed();
  }
}

TEST_F(HostileClientsTest, IdleConnectionsAndEndlessHeadsHoldNoThreadAndAreClosedAtTheDeadline) {
  // More waiting connections than the server has threads.
  Connections idle = Open(150, "");
  Connections halfHeads = Open(150, "GET /api/v1/focuser/0/name HTTP/1.1\r\nHo");
  ExpectNormalClientServed();

  // One byte every 50 ms: the head would take 20 s, far beyond the 1 s
  // deadline, which no byte renews.
  LoopbackConnection dripping(m_Port, Source(7));
  const std::string head = "GET /api/v1/focuser/0/name HTTP/1.1\r\n" + Host() +
                           "X-Pad: " + std::string(400, 'a') + "\r\n\r\n";
  bool closed = false;
  for (size_t sent = 0; sent < head.size() && !closed; ++sent) {
    closed = !dripping.Send(head.substr(sent, 1)) || dripping.ClosedByServer(50ms);
  }
  EXPECT_TRUE(closed) << "the whole head was taken byte by byte";
  for (const Connections* set : {&idle, &halfHeads}) {
    for (const auto& connection : *set) EXPECT_TRUE(connection->ClosedByServer(kAnswerLimit));
  }
  ExpectNormalClientServed();
}

TEST_F(HostileClientsTest, PipelinedRequestsAreAllAnsweredInOrder) {
  LoopbackConnection connection(m_Port, Source(2));
  std::string three;
  for (int id = 1; id <= 3; ++id) {
    three += GetRequest(m_Port, "/api/v1/focuser/0/name?ClientTransactionID=" + std::to_string(id));
  }
  ASSERT_TRUE(connection.Send(three));
  for (int id = 1; id <= 3; ++id) {
    const std::optional<RawReply> reply = connection.Read(kAnswerLimit);
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ(json::parse(reply->body)["ClientTransactionID"], id);
  }
  // A pipelined pair after a body: the second starts right after the first's.
  ASSERT_TRUE(connection.Send(
      PutRequest(m_Port, "/api/v1/focuser/0/connected", "Connected=True&ClientTransactionID=4") +
      GetRequest(m_Port, "/api/v1/focuser/0/connected")));
  const std::optional<RawReply> linked = connection.Read(kAnswerLimit);
  const std::optional<RawReply> asked = connection.Read(kAnswerLimit);
  ASSERT_TRUE(linked && asked);
  EXPECT_EQ(json::parse(linked->body)["ClientTransactionID"], 4);
  EXPECT_EQ(json::parse(asked->body)["Value"], true);
}

TEST_F(HostileClientsTest, APipelinedHaltAfterAMoveStopsTheFocuser) {
  ASSERT_TRUE(
      RoundTrip(m_Port, PutRequest(m_Port, "/api/v1/focuser/0/connected", "Connected=True")));
  LoopbackConnection connection(m_Port, Source(3));
  ASSERT_TRUE(connection.Send(
      PutRequest(m_Port, "/api/v1/focuser/0/move", "Position=3000&ClientTransactionID=1") +
      PutRequest(m_Port, "/api/v1/focuser/0/halt", "ClientTransactionID=2")));
  for (int id = 1; id <= 2; ++id) {
    const std::optional<RawReply> reply = connection.Read(kAnswerLimit);
    ASSERT_TRUE(reply) << id;
    const json body = json::parse(reply->body);
    EXPECT_EQ(body["ClientTransactionID"], id);
    EXPECT_EQ(body["ErrorNumber"], 0) << body.dump();
  }
  const std::vector<std::string> sent = SentFrames(m_Wire);
  const auto go = std::find(sent.begin(), sent.end(), ":FG#");
  ASSERT_NE(go, sent.end());
  EXPECT_NE(std::find(go, sent.end(), ":FQ#"), sent.end());
  const auto moving = RoundTrip(m_Port, GetRequest(m_Port, "/api/v1/focuser/0/ismoving"));
  ASSERT_TRUE(moving);
  EXPECT_EQ(json::parse(moving->body)["Value"], false);
}

// However one address fills its share of connections (every local program
// shares 127.0.0.1), a new client from that address is let in, not refused:
// the connection that has waited longest for its next request makes room.
// Its halt is answered and reaches the controller; a normal request too.
TEST_F(HostileClientsTest, AFullAddressMakesRoomSoANewClientsHaltGetsThrough) {
  const size_t share = alpaca::AlpacaOptions{}.maxConnectionsPerAddress;
  ASSERT_TRUE(
      RoundTrip(m_Port, PutRequest(m_Port, "/api/v1/focuser/0/connected", "Connected=True")));
  const struct {
    const char* name;
    std::string firstBytes;  // what each held connection sends
    bool answered;           // whether each gets an answer and stays open
  } rows[] = {
      {"idle", "", false},
      {"drip-fed heads", "GET /api/v1/focuser/0/name HT", false},
      {"busy with well-formed requests", GetRequest(m_Port, "/api/v1/focuser/0/position"), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Connections held;
    for (size_t index = 0; index < share; ++index) {
      held.push_back(std::make_unique<LoopbackConnection>(m_Port, "127.0.0.1"));
      ASSERT_TRUE(held.back()->Connected());
      if (!row.firstBytes.empty()) {
        ASSERT_TRUE(held.back()->Send(row.firstBytes));
      }
      if (row.answered) {
        ASSERT_TRUE(held.back()->Read(kAnswerLimit));
      }
    }
    // The server has taken them all once one more is answered on the last
    // (a drip-fed head is completed by it into one request).
    ASSERT_TRUE(held.back()->Send(GetRequest(m_Port, "/api/v1/focuser/0/name")));
    ASSERT_TRUE(held.back()->Read(kAnswerLimit));

    const std::vector<std::string> before = SentFrames(m_Wire);
    const auto stopsBefore = std::count(before.begin(), before.end(), std::string(":FQ#"));
    LoopbackConnection halting(m_Port, "127.0.0.1");
    ASSERT_TRUE(halting.Send(PutRequest(m_Port, "/api/v1/focuser/0/halt", "ClientID=9")));
    const std::optional<RawReply> halted = halting.Read(kAnswerLimit);
    ASSERT_TRUE(halted);
    EXPECT_EQ(halted->status, 200);
    EXPECT_EQ(json::parse(halted->body)["ErrorNumber"], 0) << halted->body;
    const std::vector<std::string> sent = SentFrames(m_Wire);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string(":FQ#")), stopsBefore + 1);
    // The one that had waited longest was closed to make room.
    EXPECT_TRUE(held.front()->ClosedByServer(kAnswerLimit));
    LoopbackConnection asking(m_Port, "127.0.0.1");
    ASSERT_TRUE(asking.Send(GetRequest(m_Port, "/api/v1/focuser/0/name")));
    const std::optional<RawReply> named = asking.Read(kAnswerLimit);
    ASSERT_TRUE(named);
    EXPECT_EQ(json::parse(named->body)["Value"], "Kavrel");
  }
}

// A halt whose head is in but whose body is still on its way (held back here
// behind Expect: 100-continue; on a busy server, the rest of a read the event
// loop has yet to take in) is taking a request, not waiting for one: a
// newcomer from its address closes another connection, though this one began
// to wait first, and the halt is answered and reaches the controller.
TEST_F(HostileClientsTest, ANewcomerSparesAHaltWhoseHeadIsIn) {
  const size_t share = alpaca::AlpacaOptions{}.maxConnectionsPerAddress;
  // The usual deadline: the halt waits for its body while the others come.
  StartServer({});
  Link();
  const std::string form = "ClientID=9";
  LoopbackConnection halting(m_Port, "127.0.0.1");
  ASSERT_TRUE(halting.Send("PUT /api/v1/focuser/0/halt HTTP/1.1\r\n" + Host() +
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(form.size()) + "\r\nExpect: 100-continue\r\n\r\n"));
  const std::optional<RawReply> goOn = halting.Read(kAnswerLimit);
  ASSERT_TRUE(goOn);
  ASSERT_EQ(goOn->status, 100);
  // The rest of its address's share, each answered once, so each began to
  // wait after the halt did.
  Connections held;
  for (size_t index = 1; index < share; ++index) {
    held.push_back(std::make_unique<LoopbackConnection>(m_Port, "127.0.0.1"));
    ASSERT_TRUE(held.back()->Send(GetRequest(m_Port, "/api/v1/focuser/0/name")));
    ASSERT_TRUE(held.back()->Read(kAnswerLimit));
  }
  LoopbackConnection newcomer(m_Port, "127.0.0.1");
  ASSERT_TRUE(newcomer.Send(GetRequest(m_Port, "/api/v1/focuser/0/name")));
  ASSERT_TRUE(newcomer.Read(kAnswerLimit));
  EXPECT_TRUE(held.front()->ClosedByServer(kAnswerLimit));

  const std::vector<std::string> before = SentFrames(m_Wire);
  const auto stopsBefore = std::count(before.begin(), before.end(), std::string(":FQ#"));
  ASSERT_TRUE(halting.Send(form));
  const std::optional<RawReply> halted = halting.Read(kAnswerLimit);
  ASSERT_TRUE(halted) << "the halt's connection was closed";
  EXPECT_EQ(halted->status, 200);
  EXPECT_EQ(json::parse(halted->body)["ErrorNumber"], 0) << halted->body;
  const std::vector<std::string> sent = SentFrames(m_Wire);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string(":FQ#")), stopsBefore + 1);
}

// Every local program shares 127.0.0.1: here 64 keep-alive clients flood it
// with requests, opening a new connection each time one is closed, while one
// controller, idle between its commands, moves and halts on its one
// connection. Room is made from the flooders; every move and halt of the
// controller is answered on its first attempt.
TEST_F(HostileClientsTest, AControllerIdleBetweenCommandsKeepsItsConnectionWhileItsAddressFloods) {
  const size_t share = alpaca::AlpacaOptions{}.maxConnectionsPerAddress;
  Link();
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<int> reopened{0};
  std::vector<std::thread> flooders;
  for (size_t index = 0; index < share; ++index) {
    flooders.emplace_back([this, &stop, &answered, &reopened] {
      auto connection = std::make_unique<LoopbackConnection>(m_Port, "127.0.0.1");
      while (!stop) {
        if (connection->Send(GetRequest(m_Port, "/api/v1/focuser/0/name")) &&
            connection->Read(kAnswerLimit)) {
          ++answered;
          continue;
        }
        connection = std::make_unique<LoopbackConnection>(m_Port, "127.0.0.1");
        ++reopened;
      }
    });
  }
  // Each flooder well under way before the controller comes.
  for (int attempt = 0; attempt < 2000 && answered < static_cast<int>(share) * 50; ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  LoopbackConnection controller(m_Port, "127.0.0.1");
  ASSERT_TRUE(controller.Connected());
  int lost = 0;
  for (int round = 0; round < 20; ++round) {
    for (const std::string& command :
         {PutRequest(m_Port, "/api/v1/focuser/0/move", "Position=" + std::to_string(2000 + round)),
          PutRequest(m_Port, "/api/v1/focuser/0/halt", "")}) {
      const std::optional<RawReply> reply =
          controller.Send(command) ? controller.Read(kAnswerLimit) : std::nullopt;
      if (!reply) {
        ++lost;
        break;
      }
      EXPECT_EQ(json::parse(reply->body)["ErrorNumber"], 0) << reply->body;
      // Idle between commands, as a controller is while it exposes.
      std::this_thread::sleep_for(50ms);
    }
    if (lost > 0) break;
  }
  stop = true;
  for (std::thread& flooder : flooders) flooder.join();
  EXPECT_EQ(lost, 0) << "the controller's connection was closed";
  // Room was made all along, from the flooders.
  EXPECT_GT(reopened.load(), 0);
}

// The same when many addresses together fill the server's connections: the
// newcomer from yet another address takes the place of the longest waiting.
TEST_F(HostileClientsTest, AFullServerMakesRoomSoANewClientsHaltGetsThrough) {
  constexpr size_t kCap = 16;
  alpaca::AlpacaOptions options;
  options.maxConnections = kCap;
  StartServer(options);
  ASSERT_TRUE(
      RoundTrip(m_Port, PutRequest(m_Port, "/api/v1/focuser/0/connected", "Connected=True")));
  Connections held;
  for (size_t index = 0; index < kCap; ++index) {
    held.push_back(std::make_unique<LoopbackConnection>(m_Port, Source(static_cast<int>(index))));
    ASSERT_TRUE(held.back()->Connected());
    // Answered, so the server has taken each before the next comes.
    ASSERT_TRUE(held.back()->Send(GetRequest(m_Port, "/api/v1/focuser/0/name")));
    ASSERT_TRUE(held.back()->Read(kAnswerLimit));
  }
  const std::vector<std::string> before = SentFrames(m_Wire);
  const auto stopsBefore = std::count(before.begin(), before.end(), std::string(":FQ#"));
  LoopbackConnection halting(m_Port, "127.0.0.1");
  ASSERT_TRUE(halting.Send(PutRequest(m_Port, "/api/v1/focuser/0/halt", "ClientID=9")));
  const std::optional<RawReply> halted = halting.Read(kAnswerLimit);
  ASSERT_TRUE(halted);
  EXPECT_EQ(json::parse(halted->body)["ErrorNumber"], 0) << halted->body;
  const std::vector<std::string> sent = SentFrames(m_Wire);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string(":FQ#")), stopsBefore + 1);
  EXPECT_TRUE(held.front()->ClosedByServer(kAnswerLimit));
  ExpectNormalClientServed();
}

TEST_F(HostileClientsTest, AFloodOfSetupPageLoadsDoesNotExpireAnOpenForm) {
  const std::string page = "/setup/v1/focuser/0/setup";
  const auto shown = RoundTrip(m_Port, GetRequest(m_Port, page));
  ASSERT_TRUE(shown);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(shown->body, match,
                                std::regex("name=\"formToken\" value=\"([0-9a-f]+)\"")));
  const std::string token = match[1];
  std::vector<std::thread> flood;
  for (int thread = 0; thread < 4; ++thread) {
    flood.emplace_back([this, &page, thread] {
      LoopbackConnection connection(m_Port, Source(10 + thread));
      for (int load = 0; load < 50; ++load) {
        if (!connection.Send(GetRequest(m_Port, page)) || !connection.Read(kAnswerLimit)) return;
      }
    });
  }
  for (std::thread& thread : flood) thread.join();
  httplib::Client user("127.0.0.1", m_Port);
  user.set_read_timeout(20, 0);
  const httplib::Headers origin{{"Origin", "http://127.0.0.1:" + std::to_string(m_Port)}};
  auto cancelled = user.Post(page.c_str(), origin, "formToken=" + token + "&action=cancel",
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, 200) << cancelled->body;
  EXPECT_NE(cancelled->body.find("Cancelled"), std::string::npos);
}

TEST_F(HostileClientsTest, TheServerStopsWhileSlowClientsHoldConnections) {
  Connections idle = Open(100, "");
  Connections halfHeads = Open(100, "PUT /api/v1/focuser/0/halt HTTP/1.1\r\n");
  Connections halfBodies =
      Open(100, "PUT /api/v1/focuser/0/halt HTTP/1.1\r\n" + Host() +
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\n"
                    "\r\nClientID=");
  m_Server.reset();
  for (const Connections* set : {&idle, &halfHeads, &halfBodies}) {
    for (const auto& connection : *set) EXPECT_TRUE(connection->ClosedByServer(kAnswerLimit));
  }
}

}  // namespace
}  // namespace kavrel::e2e
