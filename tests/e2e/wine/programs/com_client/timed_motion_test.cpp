// A timed move through COM against a simulated controller without absolute
// positioning on COM2: the pulse timer ends an F+ run with FQ while the
// client pumps; position is not available; a move beyond MaxIncrement is
// refused with its error.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "client_support.h"
#include "linked_focuser_test.h"
#include "message_pump.h"

namespace kavrel::client {
namespace {

using namespace std::chrono_literals;

class TimedMotionTest : public LinkedFocuserTest {
 protected:
  void SetUp() override { CreateAndLink({{"COM Port", "2"}}, false); }
};

TEST_F(TimedMotionTest, PulseEndsWithStopWhilePumping) {
  ASSERT_EQ(m_Focuser->Move(300), S_OK) << TakeErrorInfo().description;
  EXPECT_TRUE(IsMoving());
  ASSERT_TRUE(kavrel::testing::PumpUntil([&] { return !IsMoving(); }, 30s))
      << "the pulse did not end";
  const std::string log = FrameLogOnce("KAVREL_TIMED_LOG", [](const std::string& text) {
    const size_t run = text.find(":F+#");
    return run != std::string::npos && text.find(":FQ#", run) != std::string::npos;
  });
  ASSERT_FALSE(log.empty()) << "no frame log of the controller on COM2 (KAVREL_TIMED_LOG)";
  const size_t run = log.find(":F+#");
  ASSERT_NE(run, std::string::npos) << log;
  const size_t stop = log.find(":FQ#", run);
  ASSERT_NE(stop, std::string::npos) << log;
  EXPECT_EQ(log.find(":FQ#", stop + 1), std::string::npos) << "more than one stop\n" << log;
}

TEST_F(TimedMotionTest, PositionIsNotImplementedAndLongMovesAreRefused) {
  LONG position = 0;
  EXPECT_EQ(m_Focuser->get_position(&position), static_cast<HRESULT>(0x80040400));
  EXPECT_EQ(TakeErrorInfo().description, "Property Position is not implemented in this driver.");
  EXPECT_EQ(m_Focuser->Move(10001), static_cast<HRESULT>(0x80040502));
  const ErrorText error = TakeErrorInfo();
  EXPECT_EQ(error.source, "Kavrel Focuser Driver");
  EXPECT_EQ(error.description, "The focuser move position magnitude is greater than MaxIncrement.");
  EXPECT_FALSE(IsMoving());
}

}  // namespace
}  // namespace kavrel::client
