// The log on a pipe nobody reads: writing never blocks, what does not fit is
// dropped and counted, the count is written once the pipe is read again,
// and the end does not wait for a reader that never comes.
#include "platform/posix/log/bounded_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace kavrel {
namespace {

using namespace std::chrono_literals;

class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(::pipe2(m_Ends, O_CLOEXEC), 0);
    ::fcntl(m_Ends[1], F_SETPIPE_SZ, 4096);
  }
  ~Pipe() {
    ::close(m_Ends[0]);
    ::close(m_Ends[1]);
  }
  int Read() const { return m_Ends[0]; }
  int Write() const { return m_Ends[1]; }
  // Reads until `text` has come (30 s at most); returns all that came.
  std::string ReadUntil(const std::string& text) const {
    std::string got;
    while (got.find(text) == std::string::npos) {
      pollfd ready{m_Ends[0], POLLIN, 0};
      if (::poll(&ready, 1, 30000) != 1) break;
      char buffer[4096];
      const ssize_t count = ::read(m_Ends[0], buffer, sizeof buffer);
      if (count <= 0) break;
      got.append(buffer, static_cast<std::size_t>(count));
    }
    return got;
  }

 private:
  int m_Ends[2] = {-1, -1};
};

TEST(BoundedLog, APipeNobodyReadsCostsLinesNeverAWait) {
  Pipe pipe;
  BoundedLog log(pipe.Write(), {.maxQueuedBytes = 8 * 1024, .flushAtEnd = 200ms});
  const std::string line(100, 'x');
  // Far more than the pipe and the queue hold: each call returns at once.
  for (int index = 0; index < 10000; ++index) log.Write(line);
  EXPECT_GT(log.Dropped(), 9000u);
  const std::string read = pipe.ReadUntil(" log lines dropped\n");
  EXPECT_NE(read.find(" log lines dropped\n"), std::string::npos);
  log.Write("after");
  EXPECT_NE(pipe.ReadUntil("after\n").find("after\n"), std::string::npos);
}

TEST(BoundedLog, TheEndGivesUpOnAPipeThatIsNeverRead) {
  Pipe pipe;
  auto log = std::make_unique<BoundedLog>(pipe.Write(), BoundedLogLimits{});
  for (int index = 0; index < 1000; ++index) log->Write(std::string(100, 'x'));
  // Returns after the flush time although nothing reads (the test would
  // hang otherwise), having written what the pipe took at first.
  log.reset();
  int waiting = 0;
  ASSERT_EQ(::ioctl(pipe.Read(), FIONREAD, &waiting), 0);
  EXPECT_GE(waiting, 101);
}

std::size_t ThreadsOfThisProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// An idle server costs no thread for its log, and a line after the writer
// ended is written all the same.
TEST(BoundedLog, ItsThreadRunsOnlyWhileThereAreLines) {
  Pipe pipe;
  const std::size_t before = ThreadsOfThisProcess();
  BoundedLog log(pipe.Write(), {.idleBeforeEnd = 10ms});
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  for (const std::string line : {"first", "second"}) {
    SCOPED_TRACE(line);
    log.Write(line);
    EXPECT_NE(pipe.ReadUntil(line + "\n").find(line + "\n"), std::string::npos);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (ThreadsOfThisProcess() > before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ThreadsOfThisProcess(), before);
  }
}

}  // namespace
}  // namespace kavrel
