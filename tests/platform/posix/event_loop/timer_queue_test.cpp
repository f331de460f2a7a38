#include "platform/posix/event_loop/timer_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel {
namespace {

using std::chrono::milliseconds;

// Drives a queue on a clock the test sets, recording which timer ticked when.
class TimerQueueTest : public ::testing::Test {
 protected:
  TimerQueue::Id Add(const std::string& name) {
    return m_Queue.Add([this, name] { m_Ticks.push_back(name + "@" + std::to_string(m_Now)); });
  }
  // Runs everything due up to `until`, one millisecond step at a time, as the loop would.
  void AdvanceTo(int until) {
    for (; m_Now <= until; ++m_Now) {
      while (auto tick = m_Queue.TakeDue(Now())) (*tick)();
    }
    m_Now = until;
  }
  TimerQueue::TimePoint Now() const { return milliseconds(m_Now); }

  TimerQueue m_Queue;
  int m_Now = 0;
  std::vector<std::string> m_Ticks;
};

TEST_F(TimerQueueTest, NewTimerIsDisabledAndFirstTickComesOneIntervalAfterEnabling) {
  auto timer = Add("A");
  EXPECT_FALSE(m_Queue.Enabled(timer));
  m_Queue.Interval(timer, 100, Now());
  AdvanceTo(50);
  EXPECT_TRUE(m_Ticks.empty());
  m_Queue.Enabled(timer, true, Now());
  AdvanceTo(360);
  EXPECT_EQ(m_Ticks, (std::vector<std::string>{"A@150", "A@250", "A@350"}));
}

TEST_F(TimerQueueTest, EnablingAnEnabledTimerChangesNothing) {
  auto timer = Add("A");
  m_Queue.Interval(timer, 100, Now());
  m_Queue.Enabled(timer, true, Now());
  AdvanceTo(60);
  m_Queue.Enabled(timer, true, Now());
  AdvanceTo(210);
  EXPECT_EQ(m_Ticks, (std::vector<std::string>{"A@100", "A@200"}));
}

TEST_F(TimerQueueTest, NewIntervalRestartsTheCountdownOnlyOfAnEnabledTimer) {
  auto timer = Add("A");
  m_Queue.Interval(timer, 100, Now());
  m_Queue.Enabled(timer, true, Now());
  AdvanceTo(80);
  m_Queue.Interval(timer, 100, Now());  // same value: still a restart
  AdvanceTo(190);
  m_Queue.Interval(timer, 30, Now());
  AdvanceTo(260);
  m_Queue.Enabled(timer, false, Now());
  m_Queue.Interval(timer, 10, Now());
  AdvanceTo(300);
  EXPECT_EQ(m_Ticks, (std::vector<std::string>{"A@180", "A@220", "A@250"}));
  EXPECT_EQ(m_Queue.Interval(timer), 10);
}

TEST_F(TimerQueueTest, DisabledOrRemovedTimerIsNotHandedOutEvenWhenDue) {
  auto first = Add("A");
  auto second = Add("B");
  for (auto timer : {first, second}) {
    m_Queue.Interval(timer, 10, Now());
    m_Queue.Enabled(timer, true, Now());
  }
  m_Now = 10;
  ASSERT_TRUE(m_Queue.TakeDue(Now()));  // A's tick is running and now disables A and B ...
  m_Queue.Enabled(first, false, Now());
  m_Queue.Remove(second);
  EXPECT_FALSE(m_Queue.TakeDue(Now()));  // ... so B, due too, does not tick
  AdvanceTo(100);
  EXPECT_TRUE(m_Ticks.empty());
  EXPECT_FALSE(m_Queue.NextDeadline());
}

TEST_F(TimerQueueTest, EqualDeadlinesTickInTheOrderTheTimersWereArmed) {
  auto later = Add("B");
  auto earlier = Add("A");
  m_Queue.Interval(earlier, 20, Now());
  m_Queue.Interval(later, 20, Now());
  m_Queue.Enabled(earlier, true, Now());
  m_Queue.Enabled(later, true, Now());
  AdvanceTo(40);
  EXPECT_EQ(m_Ticks, (std::vector<std::string>{"A@20", "B@20", "A@40", "B@40"}));
}

TEST_F(TimerQueueTest, LateLoopGetsOneTickNotABurstAndKeepsThePhase) {
  auto timer = Add("A");
  m_Queue.Interval(timer, 10, Now());
  m_Queue.Enabled(timer, true, Now());
  m_Now = 47;  // the loop was blocked from 0 to 47
  while (auto tick = m_Queue.TakeDue(Now())) (*tick)();
  EXPECT_EQ(m_Ticks, (std::vector<std::string>{"A@47"}));
  EXPECT_EQ(m_Queue.NextDeadline(), milliseconds(50));
}

TEST_F(TimerQueueTest, ZeroOrNegativeIntervalTicksAtOnceAndOncePerRound) {
  auto zero = Add("Z");
  auto negative = Add("N");
  m_Queue.Interval(negative, -5, Now());
  m_Now = 10;
  m_Queue.Enabled(zero, true, Now());
  m_Queue.Enabled(negative, true, Now());
  while (auto tick = m_Queue.TakeDue(Now())) (*tick)();
  EXPECT_EQ(m_Ticks, (std::vector<std::string>{"Z@10", "N@10"}));
  EXPECT_GT(m_Queue.NextDeadline(), Now());  // due again, but in the next round
  m_Queue.Enabled(negative, false, Now());
  AdvanceTo(12);
  EXPECT_EQ(m_Ticks, (std::vector<std::string>{"Z@10", "N@10", "Z@11", "Z@12"}));
  m_Queue.Interval(zero, 25, Now());  // an ordinary interval again
  AdvanceTo(40);
  EXPECT_EQ(m_Ticks.back(), "Z@37");
}

TEST_F(TimerQueueTest, CountingFromAnEarlierOrLaterStartPlacesTheFirstTickFromThere) {
  auto early = Add("early");
  auto late = Add("late");
  auto overdue = Add("overdue");
  m_Queue.Interval(early, 100, Now());
  m_Queue.Interval(late, 100, Now());
  m_Queue.Interval(overdue, 10, Now());
  AdvanceTo(50);
  m_Queue.EnableCountingFrom(early, milliseconds(20));    // due at 120
  m_Queue.EnableCountingFrom(late, milliseconds(70));     // due at 170
  m_Queue.EnableCountingFrom(overdue, milliseconds(30));  // due at 40: at once
  EXPECT_TRUE(m_Queue.Enabled(early));
  AdvanceTo(50);
  m_Queue.Enabled(overdue, false, Now());
  AdvanceTo(175);
  m_Queue.Enabled(early, false, Now());
  m_Queue.Enabled(late, false, Now());
  EXPECT_EQ(m_Ticks, (std::vector<std::string>{"overdue@50", "early@120", "late@170"}));
}

}  // namespace
}  // namespace kavrel
