// The listening socket both servers share: each client is handed over with
// Nagle's delay off; a port that cannot be bound throws the server's own
// error with the system's reason; after Close nobody is admitted. (Its pause
// after a failed accept is tested through the stream server, which logs it:
// tests/platform/posix/streams.)
#include "platform/posix/asio/tcp_listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "errors/errors.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kHang = 20s;

// A client of the listener, connected by plain POSIX calls.
int ConnectTo(int port) {
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return client;
}

DriverError Refusal(const boost::system::error_code& reason) {
  return DriverError(errors::kUnexpected, errors::kComponentSource,
                     "cannot listen: " + reason.message());
}

class TcpListenerTest : public ::testing::Test {
 protected:
  ~TcpListenerTest() override {
    Run([this] { m_Listener.Close(); });
    m_Work.reset();
    m_Io.stop();
    if (m_Loop.joinable()) m_Loop.join();
    for (int client : m_Clients) ::close(client);
  }

  void StartLoop() {
    m_Loop = std::thread([this] { m_Io.run(); });
  }
  // Runs `work` on the loop and waits for it.
  void Run(std::function<void()> work) {
    if (!m_Loop.joinable()) {
      work();
      return;
    }
    std::promise<void> done;
    asio::post(m_Io, [&] {
      work();
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(kHang), std::future_status::ready);
  }
  // The sockets admitted so far, read on the loop.
  size_t AdmittedCount() {
    size_t count = 0;
    Run([&] { count = m_Admitted.size(); });
    return count;
  }

  asio::io_context m_Io{1};
  asio::executor_work_guard<asio::io_context::executor_type> m_Work{m_Io.get_executor()};
  std::vector<tcp::socket> m_Admitted;
  std::promise<void> m_ThreeAdmitted;
  TcpListener m_Listener{m_Io, [this](tcp::socket socket) {
                           m_Admitted.push_back(std::move(socket));
                           if (m_Admitted.size() == 3) m_ThreeAdmitted.set_value();
                         }};
  std::thread m_Loop;
  std::vector<int> m_Clients;
};

TEST_F(TcpListenerTest, HandsOverEachClientWithoutNaglesDelay) {
  const int port = m_Listener.Listen("127.0.0.1", 0, Refusal);
  ASSERT_GT(port, 0);
  m_Listener.Start();
  StartLoop();
  for (int client = 0; client < 3; ++client) m_Clients.push_back(ConnectTo(port));
  ASSERT_EQ(m_ThreeAdmitted.get_future().wait_for(kHang), std::future_status::ready);
  Run([&] {
    ASSERT_EQ(m_Admitted.size(), 3u);
    for (tcp::socket& socket : m_Admitted) {
      tcp::no_delay option;
      socket.get_option(option);
      EXPECT_TRUE(option.value());
    }
  });
}

TEST_F(TcpListenerTest, APortInUseThrowsTheServersErrorWithTheReason) {
  const int port = m_Listener.Listen("127.0.0.1", 0, Refusal);
  asio::io_context other;
  TcpListener second(other, [](tcp::socket) {});
  std::optional<DriverError> refused;
  try {
    second.Listen("127.0.0.1", port, Refusal);
  } catch (const DriverError& error) {
    refused = error;
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Description(),
            "cannot listen: " + std::generic_category().message(EADDRINUSE));
}

TEST_F(TcpListenerTest, AnAddressThatIsNoneThrowsTheServersError) {
  std::optional<DriverError> refused;
  try {
    m_Listener.Listen("not an address", 0, Refusal);
  } catch (const DriverError& error) {
    refused = error;
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Description().rfind("cannot listen: ", 0), 0u) << refused->Description();
}

// A client the system had accepted already when Close came is not admitted:
// the accept completes at once when a client waits (before the loop runs),
// its handler runs only after Close.
TEST_F(TcpListenerTest, AdmitsNobodyAfterClose) {
  const int port = m_Listener.Listen("127.0.0.1", 0, Refusal);
  m_Clients.push_back(ConnectTo(port));
  m_Listener.Start();
  m_Listener.Close();
  StartLoop();
  // Posted after the accept's handler: that has run by now.
  Run([] {});
  EXPECT_EQ(AdmittedCount(), 0u);
}

}  // namespace
}  // namespace kavrel
