// Discovery over UDP on loopback: a discovery request is answered with the
// HTTP port; other datagrams get no answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "alpaca/discovery.h"
#include "alpaca/http/discovery_responder.h"

namespace kavrel::e2e {
namespace {

class DiscoveryRoundTrip : public ::testing::TestWithParam<const char*> {};

// A server on IPv6 loopback is announced on IPv4 loopback.
INSTANTIATE_TEST_SUITE_P(LoopbackAddresses, DiscoveryRoundTrip,
                         ::testing::Values("127.0.0.1", "::1", "localhost"));

TEST_P(DiscoveryRoundTrip, AnswersWithTheAlpacaPortOnLoopback) {
  boost::asio::io_context io;
  alpaca::DiscoveryResponder responder(io, GetParam(), 0, 54321);
  ASSERT_GT(responder.Port(), 0);
  responder.Start();
  std::thread loop([&io] { io.run(); });
  struct StopLoop {
    boost::asio::io_context& io;
    std::thread& loop;
    ~StopLoop() {
      io.stop();
      loop.join();
    }
  } stopLoop{io, loop};

  const int client = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(responder.Port()));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  auto send = [&](const std::string& text) {
    ASSERT_EQ(sendto(client, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&server),
                     sizeof server),
              static_cast<ssize_t>(text.size()));
  };
  // The junk goes first: if it were answered, that answer would arrive first.
  send("hello");
  send("alpacadiscovery1");

  pollfd waiting{client, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 10000), 1) << "no discovery answer";
  char buffer[256];
  const ssize_t received = recv(client, buffer, sizeof buffer, 0);
  ASSERT_GT(received, 0);
  const nlohmann::json reply =
      nlohmann::json::parse(std::string(buffer, static_cast<size_t>(received)));
  EXPECT_EQ(reply, nlohmann::json({{"AlpacaPort", 54321}}));
  close(client);
}

}  // namespace
}  // namespace kavrel::e2e
