// SIGINT and SIGTERM for the process: caught into the request while armed,
// the program's previous handling back once disarmed, and a failure to set
// them up refused loudly rather than leaving a wait that returns at once.
#include "platform/posix/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "errors/driver_error.h"

namespace kavrel {
namespace {

std::atomic<int> g_PreviousHandlerCalls{0};
extern "C" void CountCall(int) { ++g_PreviousHandlerCalls; }

bool Readable(int descriptor) {
  pollfd waitFor{descriptor, POLLIN, 0};
  return ::poll(&waitFor, 1, 0) == 1;
}

class StopSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalsTest, CatchesWhileArmedAndRestoresThePreviousHandler) {
  const int signalNumber = GetParam();
  std::signal(signalNumber, CountCall);
  g_PreviousHandlerCalls = 0;
  {
    StopSignals signals;
    EXPECT_FALSE(signals.Requested());
    ArmedStopSignals armed(signals);
    std::raise(signalNumber);
    EXPECT_EQ(signals.Requested(), signalNumber);
    EXPECT_EQ(g_PreviousHandlerCalls, 0);
    signals.Wait();  // returns: the signal came
  }
  std::raise(signalNumber);
  EXPECT_EQ(g_PreviousHandlerCalls, 1);
  std::signal(signalNumber, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Posix, StopSignalsTest, ::testing::Values(SIGINT, SIGTERM));

TEST(StopSignals, ArmingAgainForgetsAnEarlierRequestAndQuietsTheWakeDescriptor) {
  std::signal(SIGINT, CountCall);
  StopSignals signals;
  signals.Arm();
  EXPECT_FALSE(Readable(signals.WakeDescriptor()));
  std::raise(SIGINT);
  EXPECT_TRUE(Readable(signals.WakeDescriptor()));  // what ends a waiting receive
  signals.Disarm();
  EXPECT_FALSE(signals.Requested());
  signals.Arm();
  EXPECT_FALSE(signals.Requested());
  EXPECT_FALSE(Readable(signals.WakeDescriptor()));
  signals.Disarm();
  std::signal(SIGINT, SIG_DFL);
}

TEST(StopSignals, WaitEndsWhenASignalLandsOnAnotherThread) {
  StopSignals signals;
  ArmedStopSignals armed(signals);
  std::thread raiser([] { ::kill(::getpid(), SIGTERM); });
  signals.Wait();
  raiser.join();
  EXPECT_EQ(signals.Requested(), SIGTERM);
}

// A stop the program asks of itself (its tests' among them) is heard as a
// signal is: the request, the wake descriptor, the end of a wait; and the
// first request stays the one reported.
TEST(StopSignals, ARequestGoesTheWayOfASignal) {
  StopSignals signals;
  ArmedStopSignals armed(signals);
  signals.Request(SIGTERM);
  EXPECT_EQ(signals.Requested(), SIGTERM);
  EXPECT_TRUE(Readable(signals.WakeDescriptor()));
  signals.Wait();
  signals.Request(SIGINT);
  EXPECT_EQ(signals.Requested(), SIGTERM);
}

TEST(StopSignals, AnInnerScopeLeavesArmedSignalsArmed) {
  StopSignals signals;
  ArmedStopSignals outer(signals);
  { ArmedStopSignals inner(signals); }
  EXPECT_TRUE(signals.Armed());
}

TEST(StopSignals, ASecondInstanceInTheProcessIsRefused) {
  StopSignals first;
  EXPECT_THROW(StopSignals second, DriverError);
  // The first still owns the handler's descriptor.
  ArmedStopSignals armed(first);
  std::raise(SIGINT);
  EXPECT_TRUE(Readable(first.WakeDescriptor()));
}

TEST(StopSignals, NoDescriptorLeftIsAnErrorNotASilentStop) {
  // The sanitizers' type checks may need a descriptor the first time they
  // meet a type; let them meet DriverError while there are some.
  EXPECT_THROW(StopSignals().Wait(), DriverError);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor becomes the limit, so eventfd finds none.
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::string description;
  try {
    StopSignals signals;
  } catch (const DriverError& error) {
    description = error.Description();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_NE(description.find("cannot create an eventfd"), std::string::npos) << description;
  // Nothing was left holding the process's place.
  EXPECT_NO_THROW(StopSignals afterwards);
}

TEST(StopSignals, WaitingUnarmedIsRefusedInsteadOfBlockingForever) {
  StopSignals signals;
  EXPECT_THROW(signals.Wait(), DriverError);
}

}  // namespace
}  // namespace kavrel
