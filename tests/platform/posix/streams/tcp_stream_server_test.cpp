// The TCP byte-stream server on loopback: bytes both ways, room made at the
// connection limit, a client that stops reading dropped once its queue is
// full and stalled while the others go on being served (and one that reads
// kept), the bound over all queues, and accepting paused while out of
// descriptors.
#include "platform/posix/streams/tcp_stream_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
  bool closedInsideWrite = false;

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
                          // Write never reports a close from inside.
                          if (insideWrite) reports.closedInsideWrite = true;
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
    thread.Post([this, client, bytes = std::move(bytes)] { WriteNow(client, bytes); });
  }
  // On the stream thread.
  void WriteNow(uint64_t client, const std::string& bytes) {
    insideWrite = true;
    server->Write(client, bytes);
    insideWrite = false;
  }

  StreamThread thread;
  std::unique_ptr<TcpStreamServer> server;
  Reports reports;
  int port = 0;
  std::vector<int> clients;
  bool insideWrite = false;  // on the stream thread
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

// At the limit a newcomer is admitted and the client idle longest is told
// why and closed; one in the middle of a message is spared, and when all
// are, the newcomer is told why it is turned away.
struct LimitCase {
  const char* name;
  bool firstMidMessage;
  const char* toldFirst;     // what the first client hears before its close
  const char* toldNewcomer;  // what the newcomer hears before its close
};

class AtTheLimit : public TcpStreamServerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(AtTheLimit, TheIdlestClientMakesRoomUnlessMidMessage) {
  const LimitCase& row = GetParam();
  TcpStreamOptions options;
  options.maxClients = 1;
  options.midMessage = [&row](uint64_t) { return row.firstMidMessage; };
  options.farewell = [](const std::string& reason) { return "<bye>" + reason + "</bye>"; };
  Start(options);
  const int first = Connect();
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.open.size() == 1; }));
  const int newcomer = Connect();
  if (*row.toldFirst) {
    EXPECT_EQ(Read(first, 1 << 20).rfind(row.toldFirst, 0), 0u);
    ASSERT_TRUE(reports.WaitUntil([&] { return reports.open.size() == 2; }));
    EXPECT_EQ(reports.closed.count(1), 1u);
    Write(2, "<message/>\n");
    EXPECT_EQ(Read(newcomer, 11), "<message/>\n");
  } else {
    EXPECT_EQ(Read(newcomer, 1 << 20).rfind(row.toldNewcomer, 0), 0u);
    ASSERT_TRUE(reports.WaitUntil([&] { return !reports.log.empty(); }));
    EXPECT_NE(reports.log[0].find("turned a client away"), std::string::npos) << reports.log[0];
    EXPECT_TRUE(reports.closed.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AtTheLimit,
    ::testing::Values(LimitCase{"idle", false, "<bye>Closed to make room for a new client", ""},
                      LimitCase{"midMessage", true, "",
                                "<bye>This server takes 1 clients at once"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(TcpStreamServerTest, DropsAClientThatStopsReadingAndServesTheOthers) {
  TcpStreamOptions options;
  options.maxQueuedBytes = 64 * 1024;
  options.stalledFor = std::chrono::milliseconds(0);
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
  EXPECT_FALSE(reports.closedInsideWrite);
  Write(reading, "<message/>\n");
  EXPECT_EQ(Read(reader, 11), "<message/>\n");
  EXPECT_EQ(reports.closed.count(reading), 0u);
}

// A client that takes nothing goes even when no more output comes its way.
TEST_F(TcpStreamServerTest, DropsAStalledClientThatIsSentNothingMore) {
  TcpStreamOptions options;
  options.maxQueuedBytes = 16 * 1024 * 1024;
  options.stalledFor = std::chrono::milliseconds(100);
  Start(options);
  Connect();  // never reads
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.open.size() == 1; }));
  const std::string chunk(64 * 1024, 'x');
  // 15 MiB: short of the limit, and past a quarter of it by far more than
  // the socket buffers take.
  thread.Post([&] {
    for (int i = 0; i < 240; ++i) WriteNow(1, chunk);
  });
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.closed.count(1) == 1; }));
  EXPECT_NE(reports.log.at(0).find("is not reading"), std::string::npos) << reports.log[0];
}

// A burst far past the queue's limit is no reason to drop a client that
// goes on reading it.
TEST_F(TcpStreamServerTest, KeepsAClientPastItsLimitWhileItReads) {
  TcpStreamOptions options;
  options.maxQueuedBytes = 64 * 1024;
  options.stalledFor = std::chrono::hours(1);
  Start(options);
  const int reader = Connect();
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.open.size() == 1; }));
  const std::string chunk(16 * 1024, 'x');
  thread.Post([&] {
    for (int i = 0; i < 1000; ++i) server->Write(1, chunk);
  });
  EXPECT_EQ(Read(reader, 1000 * chunk.size()).size(), 1000 * chunk.size());
  EXPECT_TRUE(reports.closed.empty());
}

// Queues together past their bound: the client with the most waiting goes.
TEST_F(TcpStreamServerTest, DropsTheSlowestWhenAllQueuesTogetherPassTheirBound) {
  TcpStreamOptions options;
  options.maxTotalQueuedBytes = 8 * 1024 * 1024;
  options.stalledFor = std::chrono::hours(1);
  Start(options);
  Connect();
  Connect();  // neither reads
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.open.size() == 2; }));
  const std::string chunk(64 * 1024, 'x');
  thread.Post([&] {
    for (int i = 0; i < 40; ++i) server->Write(2, chunk);   // 2.5 MiB
    for (int i = 0; i < 200; ++i) server->Write(1, chunk);  // 12.5 MiB, passes the bound
  });
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.closed.count(1) == 1; }));
  EXPECT_EQ(reports.closed.count(2), 0u);
  EXPECT_FALSE(reports.closedInsideWrite);
  EXPECT_NE(reports.log.at(0).find("this one had the most"), std::string::npos) << reports.log[0];
}

// Out of descriptors, accepting pauses: the thread serves the clients it
// has, logs the failure once, and accepts again once descriptors are back.
TEST_F(TcpStreamServerTest, PausesAcceptingWhileOutOfDescriptors) {
  Start({});
  const int connected = Connect();
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.open.size() == 1; }));
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  // Its descriptor is taken before the limit bites; it connects after.
  const int pending = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  clients.push_back(pending);
  std::vector<int> fillers;
  rlimit lowered = previous;
  lowered.rlim_cur = static_cast<rlim_t>(pending + 8);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  for (int filler = ::dup(0); filler >= 0; filler = ::dup(0)) fillers.push_back(filler);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(pending, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(reports.WaitUntil([&] { return !reports.log.empty(); }));
  EXPECT_NE(reports.log[0].find("cannot accept a client"), std::string::npos) << reports.log[0];
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto wallStart = std::chrono::steady_clock::now();
  // The clients it has are served meanwhile.
  ASSERT_EQ(::write(connected, "ping", 4), 4);
  ASSERT_TRUE(reports.WaitUntil([&] { return reports.received == "ping"; }));
  std::this_thread::sleep_for(500ms);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const auto cpu = [](const rusage& usage) {
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  // A loop that retried at once would spend the whole time on one core.
  EXPECT_LT(cpu(after) - cpu(before), (std::chrono::steady_clock::now() - wallStart) / 2);
  // The limit goes back up before the fillers go: closed one by one under
  // the lowered limit, the one freed first would be taken by the pending
  // client and the accept after it fail again, a second streak.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
  for (int filler : fillers) ::close(filler);
  EXPECT_TRUE(reports.WaitUntil([&] { return reports.open.size() == 2; }));
  std::string lines;
  for (const std::string& line : reports.log) lines += "\n  " + line;
  EXPECT_EQ(reports.log.size(), 1u) << "logged:" << lines;
}

}  // namespace
}  // namespace kavrel
