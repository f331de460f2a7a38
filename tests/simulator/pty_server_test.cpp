// The pty server end to end: a client opens the slave device with plain
// termios calls, as a serial port, and talks to the model behind it. Waits
// for I/O have generous deadlines and no durations are asserted.
#include "simulator/pty_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavrel {
namespace {

using namespace std::chrono_literals;

constexpr auto kIoDeadline = 5s;

// One open of the device, set up the way the driver's serial port sets it up.
class PtyClient {
 public:
  explicit PtyClient(const std::string& path) : m_Fd(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    if (m_Fd < 0) return;
    termios settings{};
    ::tcgetattr(m_Fd, &settings);
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    ::tcsetattr(m_Fd, TCSANOW, &settings);
    ::ioctl(m_Fd, TIOCEXCL);
  }
  ~PtyClient() {
    if (m_Fd >= 0) ::close(m_Fd);
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool Opened() const { return m_Fd >= 0; }
  int Fd() const { return m_Fd; }

  void Send(const std::string& text) const {
    ASSERT_EQ(::write(m_Fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Everything up to and including the first "#", or what came before the deadline.
  std::string ReadReply() const {
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + kIoDeadline;
    while (reply.find('#') == std::string::npos && WaitReadable(deadline)) {
      char byte = 0;
      if (::read(m_Fd, &byte, 1) == 1) reply.push_back(byte);
    }
    return reply;
  }

  bool WaitReadable(std::chrono::steady_clock::time_point deadline) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{m_Fd, POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(left.count())) == 1;
  }

 private:
  int m_Fd = -1;
};

TEST(PtyServer, AnswersAFrameOverThePty) {
  PtyServer server(ControllerConfig{});
  PtyClient client(server.DevicePath());
  ASSERT_TRUE(client.Opened()) << server.DevicePath();
  client.Send(":GM#");
  EXPECT_EQ(client.ReadReply(), "01#");
  client.Send(":G");
  client.Send("P#:GD#");
  EXPECT_EQ(client.ReadReply(), "4E20#");
  EXPECT_EQ(client.ReadReply(), "05#");
}

TEST(PtyServer, ServesClientsThatCloseAndReopen) {
  PtyServer server(ControllerConfig{});
  for (int round = 0; round < 3; ++round) {
    PtyClient client(server.DevicePath());
    ASSERT_TRUE(client.Opened()) << "round " << round;
    client.Send(":GM#");
    EXPECT_EQ(client.ReadReply(), "01#") << "round " << round;
  }
}

// When a client closes, the server drops the replies it left unread and
// releases its TIOCEXCL, which would otherwise outlive it on a pty and lock
// out its next open (for anyone but root). The server sees the close just
// after it happens, so the test looks until the clean-up shows.
TEST(PtyServer, CleansUpAfterAClientCloses) {
  PtyServer server(ControllerConfig{});
  {
    PtyClient leaving(server.DevicePath());
    ASSERT_TRUE(leaving.Opened());
    int exclusive = 0;
    ASSERT_EQ(::ioctl(leaving.Fd(), TIOCGEXCL, &exclusive), 0);
    ASSERT_NE(exclusive, 0);
    leaving.Send(":GD#");
    ASSERT_TRUE(leaving.WaitReadable(std::chrono::steady_clock::now() + kIoDeadline));
  }
  const auto deadline = std::chrono::steady_clock::now() + kIoDeadline;
  int exclusive = 1;
  int unread = 1;
  while ((exclusive != 0 || unread != 0) && std::chrono::steady_clock::now() < deadline) {
    const int fd = ::open(server.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    ASSERT_EQ(::ioctl(fd, FIONREAD, &unread), 0);
    ::close(fd);
    if (exclusive != 0 || unread != 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(exclusive, 0);
  EXPECT_EQ(unread, 0);

  PtyClient next(server.DevicePath());
  ASSERT_TRUE(next.Opened());
  next.Send(":GM#");
  EXPECT_EQ(next.ReadReply(), "01#");
}

TEST(PtyServer, ReportsEveryFrameAndLetsTheModelBeInspected) {
  std::mutex logMutex;
  std::vector<FrameLogEntry> log;
  PtyServer server(ControllerConfig{}, [&](const FrameLogEntry& entry) {
    std::lock_guard lock(logMutex);
    log.push_back(entry);
  });
  PtyClient client(server.DevicePath());
  ASSERT_TRUE(client.Opened());
  client.Send(":SP0064#:GP#");
  EXPECT_EQ(client.ReadReply(), "0064#");
  int32_t position = -1;
  server.Inspect([&](const ControllerModel& model) { position = model.Position(); });
  EXPECT_EQ(position, 100);
  server.Stop();

  std::lock_guard lock(logMutex);
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0].frame, ":SP0064#");
  EXPECT_EQ(log[0].direction, FrameDirection::kReceived);
  EXPECT_EQ(log[1].frame, ":GP#");
  EXPECT_EQ(log[2].frame, "0064#");
  EXPECT_EQ(log[2].direction, FrameDirection::kSent);
  EXPECT_LE(log[0].time, log[2].time);
}

// With a line speed, two frames written at once reach the model one frame's
// line time apart (four bytes of ten bit times): the server's schedule, not
// how quickly the test or the server run, sets the times in the log.
struct LineCase {
  int32_t baud;
  int64_t frameGapMicroseconds;  // from ":SP0064#" complete to ":GP#" complete
};

class PacedPtyServer : public ::testing::TestWithParam<LineCase> {};

TEST_P(PacedPtyServer, FramesReachTheModelAtTheLinesPace) {
  std::mutex logMutex;
  std::vector<FrameLogEntry> log;
  PtyServer server(
      ControllerConfig{},
      [&](const FrameLogEntry& entry) {
        std::lock_guard lock(logMutex);
        log.push_back(entry);
      },
      PtyLine(GetParam().baud));
  PtyClient client(server.DevicePath());
  ASSERT_TRUE(client.Opened());
  client.Send(":SP0064#:GP#");
  EXPECT_EQ(client.ReadReply(), "0064#");
  client.Send(":G");
  client.Send("D#");
  EXPECT_EQ(client.ReadReply(), "05#");
  server.Stop();

  std::lock_guard lock(logMutex);
  ASSERT_EQ(log.size(), 5U);
  EXPECT_EQ(log[0].frame, ":SP0064#");
  EXPECT_EQ(log[1].frame, ":GP#");
  // The microsecond rounding of each end may differ by one.
  EXPECT_NEAR((log[1].time - log[0].time).count(), GetParam().frameGapMicroseconds, 1);
  EXPECT_EQ(log[2].frame, "0064#");
  EXPECT_EQ(log[3].frame, ":GD#");
  EXPECT_EQ(log[4].frame, "05#");
}

INSTANTIATE_TEST_SUITE_P(Speeds, PacedPtyServer,
                         ::testing::Values(LineCase{0, 0}, LineCase{9600, 4167},
                                           LineCase{19200, 2083}),
                         [](const auto& info) {
                           return info.param.baud == 0 ? std::string("Unpaced")
                                                       : std::to_string(info.param.baud) + "Baud";
                         });

TEST(PtyServer, StopsOnRequestFromAnotherThread) {
  PtyServer server(ControllerConfig{});
  std::thread stopper([&] { server.RequestStop(); });
  server.Wait();
  stopper.join();
  // Stopping twice is harmless.
  server.Stop();
}

}  // namespace
}  // namespace kavrel
