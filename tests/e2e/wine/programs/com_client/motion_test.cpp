// Motion through COM against the simulated controller on COM1, with the
// client pumping messages as an apartment-threaded object needs: an absolute
// move with backlash runs to completion (overshoot, pause, return leg), and
// Halt stops a move at once. Ticks run only while the client pumps.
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
using kavrel::testing::PumpFor;
using kavrel::testing::PumpUntil;

class MotionTest : public LinkedFocuserTest {
 protected:
  void SetUp() override {
    CreateAndLink({{"COM Port", "1"},
                   {"Move In Speed", "Fast"},
                   {"Move Out Speed", "Fast"},
                   {"Backlash Enable", "True"},
                   {"Backlash Steps", "20"},
                   {"Final Direction", "In"}},
                  true);
  }
  LONG Position() {
    LONG position = -1;
    EXPECT_EQ(m_Focuser->get_position(&position), S_OK) << TakeErrorInfo().description;
    return position;
  }
};

TEST_F(MotionTest, AbsoluteMoveWithBacklashRunsToCompletionWhilePumping) {
  const LONG start = Position();
  const LONG target = start + 400;
  ASSERT_EQ(m_Focuser->Move(target), S_OK) << TakeErrorInfo().description;
  EXPECT_TRUE(IsMoving());
  // Without pumping no poll runs, however long the controller has been done.
  Sleep(1000);
  EXPECT_TRUE(IsMoving());
  ASSERT_TRUE(PumpUntil([&] { return !IsMoving(); }, 60s)) << "the move did not finish";
  EXPECT_EQ(Position(), target);
  // Outward against the final direction In: overshoot by 20, then back.
  const std::string returnFrame = ":SN" + Hex4(target) + "#";
  const std::string log = FrameLogOnce("KAVREL_ABSOLUTE_LOG", [&](const std::string& text) {
    return text.find(returnFrame) != std::string::npos;
  });
  ASSERT_FALSE(log.empty()) << "no frame log of the controller on COM1 (KAVREL_ABSOLUTE_LOG)";
  const size_t overshoot = log.find(":SN" + Hex4(target + 20) + "#");
  const size_t returnLeg = log.find(":SN" + Hex4(target) + "#");
  ASSERT_NE(overshoot, std::string::npos) << log;
  ASSERT_NE(returnLeg, std::string::npos) << log;
  EXPECT_LT(overshoot, returnLeg);
}

TEST_F(MotionTest, HaltStopsTheMoveAtOnce) {
  WriteSetting("Move Out Speed", "Slow");
  ASSERT_EQ(m_Focuser->put_Link(VARIANT_FALSE), S_OK);
  ASSERT_EQ(m_Focuser->put_Link(VARIANT_TRUE), S_OK);  // loads the slow speed
  const LONG start = Position();
  const LONG target = start + 15000;
  ASSERT_EQ(m_Focuser->Move(target), S_OK) << TakeErrorInfo().description;
  PumpFor(1500ms);
  ASSERT_TRUE(IsMoving());
  ASSERT_EQ(m_Focuser->Halt(), S_OK) << TakeErrorInfo().description;
  EXPECT_FALSE(IsMoving());
  const LONG stoppedAt = Position();
  EXPECT_GT(stoppedAt, start);
  EXPECT_LT(stoppedAt, target);
  PumpFor(1000ms);
  EXPECT_FALSE(IsMoving());
  EXPECT_EQ(Position(), stoppedAt) << "the focuser moved on after Halt";
  const std::string log = FrameLogOnce("KAVREL_ABSOLUTE_LOG", [](const std::string& text) {
    return text.find(":FQ#") != std::string::npos;
  });
  EXPECT_NE(log.find(":FQ#"), std::string::npos);
}

}  // namespace
}  // namespace kavrel::client
