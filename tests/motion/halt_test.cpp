// Halt in every phase, and the speed selection.
#include <gtest/gtest.h>

#include "support/focuser_fixture.h"

namespace kavrel::testing {
namespace {

class Halting : public FocuserFixture {};

struct HaltCase {
  const char* name;
  bool absolute;
  std::chrono::milliseconds haltAfter;
};

TEST_F(Halting, HaltEndsEveryPhaseAtOnceAndNothingFollows) {
  const HaltCase cases[] = {
      {"absolute first leg", true, 200ms},
      {"absolute backlash pause", true, 1200ms},  // first leg stops at the 1000 ms poll
      {"absolute second leg", true, 2300ms},
      {"nudging", true, 3900ms},
      {"timed pulse", false, 200ms},
      {"timed backlash pause", false, 900ms},
      {"timed return pulse", false, 1650ms},
  };
  for (const HaltCase& c : cases) {
    DriverHarness harness;
    harness.Store("Backlash Enable", "True");
    harness.Store("Backlash Steps", "100");
    harness.Store("Nudge Enable", "True");
    harness.Store("Nudge Max Trys", "20");
    harness.controller.pollsPerMotion = 1;
    harness.controller.reachesTarget = false;
    if (c.absolute) {
      harness.LinkAbsolute(1000);
    } else {
      harness.LinkTimed();
    }
    harness.Driver().Move(500);
    harness.Advance(c.haltAfter);
    ASSERT_TRUE(harness.Driver().IsMoving()) << c.name;
    harness.Serial().ClearLog();
    harness.Driver().Halt();
    EXPECT_FALSE(harness.Driver().IsMoving()) << c.name;
    harness.Advance(30s);
    EXPECT_EQ(harness.Frames(), std::vector<std::string>{":FQ#"}) << c.name;
  }
}

TEST_F(Halting, HaltWhileIdleStillStopsAndWhileUnlinkedSendsNothing) {
  Driver().Halt();
  EXPECT_TRUE(Serial().Events().empty());
  LinkAbsolute();
  Driver().Halt();
  EXPECT_EQ(Frames(), std::vector<std::string>{":FQ#"});
  Serial().ClearLog();
  EXPECT_EQ(Driver().position(), 1000);  // idle again: the position is asked for
  EXPECT_EQ(Frames(), std::vector<std::string>{":GP#"});
}

TEST_F(Halting, TheSpeedNameSelectsItsCommandExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"Slow", ":FS#"}, {"Medium", ":FM#"}, {"Fast", ":FF#"}, {"slow", ":FF#"}, {"x", ":FF#"}};
  for (const auto& [speed, command] : cases) {
    DriverHarness harness;
    harness.Store("Move Out Speed", speed);
    harness.LinkTimed();
    harness.Driver().Move(10);
    EXPECT_EQ(harness.Frames().front(), command) << speed;
  }
}

TEST_F(Halting, ANewDriverAndAJustLinkedOneAreNotMoving) {
  EXPECT_FALSE(Driver().IsMoving());
  LinkAbsolute();
  EXPECT_FALSE(Driver().IsMoving());
}

}  // namespace
}  // namespace kavrel::testing
