// SIGINT and SIGTERM while a command waits: caught into the flag while armed,
// the program's previous handling back once disarmed.
#include "platform/posix/signal_interrupt.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <csignal>

namespace kavrel::cli {
namespace {

std::atomic<int> g_PreviousHandlerCalls{0};
extern "C" void CountCall(int) { ++g_PreviousHandlerCalls; }

class SignalInterruptTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalInterruptTest, CatchesWhileArmedAndRestoresThePreviousHandler) {
  const int signalNumber = GetParam();
  std::signal(signalNumber, CountCall);
  g_PreviousHandlerCalls = 0;
  {
    SignalInterrupt interrupt;
    EXPECT_FALSE(interrupt.Requested());
    ArmedInterrupt armed(interrupt);
    std::raise(signalNumber);
    EXPECT_EQ(interrupt.Requested(), signalNumber);
    EXPECT_EQ(g_PreviousHandlerCalls, 0);
  }
  std::raise(signalNumber);
  EXPECT_EQ(g_PreviousHandlerCalls, 1);
  std::signal(signalNumber, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Cli, SignalInterruptTest, ::testing::Values(SIGINT, SIGTERM));

bool Readable(int descriptor) {
  pollfd waitFor{descriptor, POLLIN, 0};
  return ::poll(&waitFor, 1, 0) == 1;
}

TEST(SignalInterrupt, ArmingAgainForgetsAnEarlierRequestAndQuietsTheWakeDescriptor) {
  std::signal(SIGINT, CountCall);
  SignalInterrupt interrupt;
  interrupt.Arm();
  EXPECT_FALSE(Readable(interrupt.WakeDescriptor()));
  std::raise(SIGINT);
  EXPECT_TRUE(Readable(interrupt.WakeDescriptor()));  // what ends a waiting receive
  interrupt.Disarm();
  EXPECT_FALSE(interrupt.Requested());
  interrupt.Arm();
  EXPECT_FALSE(interrupt.Requested());
  EXPECT_FALSE(Readable(interrupt.WakeDescriptor()));
  interrupt.Disarm();
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace
}  // namespace kavrel::cli
