// The TCP byte-stream server on loopback: bytes both ways, clients beyond the
// limit turned away, and a client that stops reading dropped once its queue
// is full while the others go on being served.
#include "platform/posix/streams/tcp_stream_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/streams/stream_thread.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

// What the server reported, for the test thread to wait on.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<uint64_t> open;
  std::set<uint64_t> closed;
  std::string received;
  std::vector<std::string> log;

  template <class Condition>
  bool WaitUntil(Condition condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return condition(); });
  }
};

class TcpStreamServerTest : public ::testing::Test {
 protected:
  void Start(TcpStreamOptions options) {
    StreamEvents events{[this](uint64_t client) {
                          std::lock_guard lock(reports.mutex);
                          reports.open.insert(client);
                          reports.changed.notify_all();
                        },
                        [this](uint64_t, std::string_view bytes) {
                          std::lock_guard lock(reports.mutex);
                          reports.received.append(bytes);
                          reports.changed.notify_all();
                        },
                        [this](uint64_t client) {
                          std::lock_guard lock(reports.mutex);
                          reports.closed.insert(client);
                          reports.changed.notify_all();
                        }};
    server =
        std::make_unique<TcpStreamServer>(thread, options, events, [this](const std::string& line) {
          std::lock_guard lock(reports.mutex);
          reports.log.push_back(line);
          reports.changed.notify_all();
        });
    port = server->Listen();
    thread.Start();
  }
  void TearDown() override {
    thread.Stop();
    server.reset();
    for (int client : clients) ::close(client);
  }

  int Connect() {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    clients.push_back(client);
    return client;
  }
  // Reads until `count` bytes have come or the peer has closed (30 s at most).
  static std::string Read(int client, std::size_t count) {
    std::string got;
    while (got.size() < count) {
      pollfd ready{client, POLLIN, 0};
      if (::poll(&ready, 1, 30000) != 1) break;
      char buffer[4096];
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  void Write(uint64_t client, std::string bytes) {
    thread.Post([this, client, bytes = std::move(bytes)] { server->Write(client, bytes); });
  }

  StreamThread thread;
  std::unique_ptr<TcpStreamServer> server;
  Reports reports;
  int port = 0;
  std::vector<int> clients;
};

TEST_F(TcpStreamServerTest, CarriesBytesBothWays) {
  Start({});
  const int client = Connect();
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.open.size() == 1; }));
  ASSERT_EQ(::write(client, "<getProperties/>", 16), 16);
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.received == "<getProperties/>"; }));
  Write(*reports.open.begin(), "<message/>\n");
  EXPECT_EQ(Read(client, 11), "<message/>\n");
  ::shutdown(client, SHUT_WR);
  EXPECT_TRUE(reports.WaitUntil([&] { return reports.closed.size() == 1; }));
}

TEST_F(TcpStreamServerTest, TurnsAwayClientsBeyondTheLimit) {
  TcpStreamOptions options;
  options.maxClients = 1;
  Start(options);
  Connect();
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.open.size() == 1; }));
  const int turnedAway = Connect();
  EXPECT_EQ(Read(turnedAway, 1), "");  // closed at once
  ASSERT_TRUE(reports.WaitUntil([&] { return !reports.log.empty(); }));
  EXPECT_NE(reports.log[0].find("turned a client away"), std::string::npos) << reports.log[0];
  EXPECT_EQ(reports.open.size(), 1u);
}

TEST_F(TcpStreamServerTest, DropsAClientThatStopsReadingAndServesTheOthers) {
  TcpStreamOptions options;
  options.maxQueuedBytes = 64 * 1024;
  Start(options);
  Connect();  // never reads
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.open.size() == 1; }));
  const uint64_t stuck = *reports.open.begin();
  const int reader = Connect();
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.open.size() == 2; }));
  const uint64_t reading = *reports.open.rbegin();
  // Far more than the socket buffers and the queue hold together.
  const std::string chunk(16 * 1024, 'x');
  for (int i = 0; i < 1000; ++i) Write(stuck, chunk);
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.closed.count(stuck) == 1; }));
  EXPECT_NE(reports.log.at(0).find("is not reading"), std::string::npos) << reports.log[0];
  Write(reading, "<message/>\n");
  EXPECT_EQ(Read(reader, 11), "<message/>\n");
  EXPECT_EQ(reports.closed.count(reading), 0u);
}

}  // namespace
}  // namespace kavrel
