// Motion through COM against the simulated controller on COM1, with the
// client pumping messages as an apartment-threaded object needs: an absolute
// move with backlash runs to completion (overshoot, pause, return leg), and
// Halt stops a move at once. Ticks run only while the client pumps.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "client_support.h"
#include "message_pump.h"

namespace kavrel::client {
namespace {

using namespace std::chrono_literals;
using kavrel::testing::PumpFor;
using kavrel::testing::PumpUntil;

class MotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProfile();
    WriteSetting("COM Port", "1");
    WriteSetting("Move In Speed", "Fast");
    WriteSetting("Move Out Speed", "Fast");
    WriteSetting("Backlash Enable", "True");
    WriteSetting("Backlash Steps", "20");
    WriteSetting("Final Direction", "In");
    HRESULT result = E_FAIL;
    m_Focuser = CreateFocuser(result);
    ASSERT_EQ(result, S_OK);
    ASSERT_EQ(m_Focuser->put_Link(VARIANT_TRUE), S_OK) << TakeErrorInfo().description;
    VARIANT_BOOL absolute = VARIANT_FALSE;
    ASSERT_EQ(m_Focuser->get_Absolute(&absolute), S_OK);
    ASSERT_EQ(absolute, VARIANT_TRUE) << "the controller has no absolute positioning";
  }
  void TearDown() override {
    if (m_Focuser) m_Focuser->put_Link(VARIANT_FALSE);
    m_Focuser.reset();
    ClearProfile();
  }
  bool IsMoving() {
    VARIANT_BOOL moving = VARIANT_FALSE;
    EXPECT_EQ(m_Focuser->get_IsMoving(&moving), S_OK);
    return moving == VARIANT_TRUE;
  }
  LONG Position() {
    LONG position = -1;
    EXPECT_EQ(m_Focuser->get_position(&position), S_OK) << TakeErrorInfo().description;
    return position;
  }
  ComPointer<_Focuser> m_Focuser;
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
