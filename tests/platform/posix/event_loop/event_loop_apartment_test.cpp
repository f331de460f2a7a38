#include "platform/posix/event_loop/event_loop_apartment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.h"
#include "platform/apartment_calls.h"

namespace kavrel {
namespace {

using ::testing::ElementsAre;

// Waits on real ticks by counting events, never by measuring time; the limit
// only keeps a broken loop from hanging the test run.
constexpr auto kGenerousWait = std::chrono::seconds(20);

class EventLog {
 public:
  void Add(const std::string& event) {
    {
      std::lock_guard lock(m_Mutex);
      m_Events.push_back(event);
    }
    m_Changed.notify_all();
  }
  size_t Count(const std::string& event) const {
    std::lock_guard lock(m_Mutex);
    return static_cast<size_t>(std::count(m_Events.begin(), m_Events.end(), event));
  }
  bool WaitForCount(const std::string& event, size_t count) {
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, kGenerousWait, [&] {
      return static_cast<size_t>(std::count(m_Events.begin(), m_Events.end(), event)) >= count;
    });
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(m_Mutex);
    return m_Events;
  }

 private:
  mutable std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<std::string> m_Events;
};

class EventLoopApartmentTest : public ::testing::Test {
 protected:
  EventLoopApartmentTest() {
    m_Apartment.SetErrorSink([this](const DriverError& error) {
      m_Log.Add("error " + std::to_string(error.Number()) + " " + error.Description());
    });
    m_Apartment.Start();
  }

  std::unique_ptr<HelperTimer> Timer(const std::string& name, std::function<void()> also = {}) {
    return m_Apartment.CreateTimer([this, name, also] {
      m_Log.Add(name);
      if (also) also();
    });
  }
  // A timer that ticks along beside the one under test: once it has ticked
  // often enough, the other would have ticked too, had it been going to.
  void WaitForWitnessTicks(size_t count) {
    auto witness = m_Calls.WaitUnbounded([&] {
      auto timer = Timer("witness");
      timer->Interval(2);
      timer->Enabled(true);
      return timer;
    });
    ASSERT_TRUE(m_Log.WaitForCount("witness", count));
    m_Calls.WaitUnbounded([&] { witness.reset(); });
  }

  EventLog m_Log;
  EventLoopApartment m_Apartment;
  ApartmentQueue m_Queue{m_Apartment};
  ApartmentCalls m_Calls{m_Queue};
};

TEST_F(EventLoopApartmentTest, PostedWorkRunsInOrderOnTheApartmentThread) {
  EXPECT_FALSE(m_Apartment.IsApartmentThread());
  for (int index = 0; index < 100; ++index) {
    m_Apartment.Post([this, index] {
      m_Log.Add(m_Apartment.IsApartmentThread() ? std::to_string(index) : "wrong thread");
    });
  }
  ASSERT_TRUE(m_Log.WaitForCount("99", 1));
  std::vector<std::string> expected;
  for (int index = 0; index < 100; ++index) expected.push_back(std::to_string(index));
  EXPECT_EQ(m_Log.Events(), expected);
}

TEST_F(EventLoopApartmentTest, ErrorsEscapingWorkOrATickGoToTheSink) {
  m_Apartment.Post(
      [] { throw DriverError(errors::kSerialTimeout, errors::kSerialSource, "late"); });
  m_Apartment.Post([] { throw std::runtime_error("odd"); });
  // Both reports before the timer starts: a round of the loop runs only the
  // work queued when it began, so a slow machine could otherwise tick the
  // 1 ms timer between the two.
  ASSERT_TRUE(m_Log.WaitForCount("error " + std::to_string(errors::kUnexpected) + " odd", 1));
  auto failing = Timer("tick", [] {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource, "unplugged");
  });
  failing->Interval(1);
  failing->Enabled(true);  // from another thread: the loop must wake up for it
  std::string tickError = "error " + std::to_string(errors::kSerialFailure) + " unplugged";
  ASSERT_TRUE(m_Log.WaitForCount(tickError, 2));  // and the timer goes on ticking
  m_Calls.WaitUnbounded([&] { failing.reset(); });
  std::vector<std::string> events = m_Log.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "error " + std::to_string(errors::kSerialTimeout) + " late");
  EXPECT_EQ(events[1], "error " + std::to_string(errors::kUnexpected) + " odd");
}

TEST_F(EventLoopApartmentTest, HandlerThatDisablesItsOwnTimerGetsOneTick) {
  std::unique_ptr<HelperTimer> once;
  m_Calls.WaitUnbounded([&] {
    once = Timer("once", [&] { once->Enabled(false); });
    once->Interval(1);
    once->Enabled(true);
  });
  WaitForWitnessTicks(20);
  EXPECT_EQ(m_Log.Count("once"), 1u);
  EXPECT_FALSE(m_Calls.WaitUnbounded([&] { return once->Enabled(); }));
  m_Calls.WaitUnbounded([&] { once.reset(); });
}

TEST_F(EventLoopApartmentTest, NoTickAfterDisablingOrDestroyingOrARestartFarAway) {
  auto disabled = Timer("disabled");
  auto destroyed = Timer("destroyed");
  auto restarted = Timer("restarted");
  for (HelperTimer* timer : {disabled.get(), destroyed.get(), restarted.get()}) {
    timer->Interval(1);
    timer->Enabled(true);
  }
  ASSERT_TRUE(m_Log.WaitForCount("disabled", 3));
  ASSERT_TRUE(m_Log.WaitForCount("destroyed", 3));
  ASSERT_TRUE(m_Log.WaitForCount("restarted", 3));
  m_Calls.WaitUnbounded([&] {
    m_Log.Add("stopped here");
    disabled->Enabled(false);
    destroyed.reset();
    restarted->Interval(3'600'000);
  });
  WaitForWitnessTicks(20);
  std::vector<std::string> events = m_Log.Events();
  auto stop = std::find(events.begin(), events.end(), "stopped here");
  for (const char* name : {"disabled", "destroyed", "restarted"}) {
    EXPECT_EQ(std::count(stop, events.end(), name), 0) << name;
  }
  m_Calls.WaitUnbounded([&] {
    EXPECT_TRUE(restarted->Enabled());
    EXPECT_EQ(restarted->Interval(), 3'600'000);
    disabled.reset();
    restarted.reset();
  });
}

// Counted from the same moment, so that however late the loop runs (a busy
// machine, qemu), neither can fall a tick behind the other: enabled a few
// microseconds apart, a loop late past one deadline but not the other would
// let one tick twice in a row, which says nothing about the order.
TEST_F(EventLoopApartmentTest, TimersWithTheSameIntervalTickInTheOrderEnabled) {
  std::unique_ptr<HelperTimer> first, second;
  m_Calls.WaitUnbounded([&] {
    second = Timer("B");
    first = Timer("A");
    first->Interval(3);
    second->Interval(3);
    const auto start = m_Apartment.Now();
    first->EnableCountingFrom(start);
    second->EnableCountingFrom(start);
  });
  ASSERT_TRUE(m_Log.WaitForCount("B", 5));
  m_Calls.WaitUnbounded([&] {
    first.reset();
    second.reset();
  });
  std::vector<std::string> events = m_Log.Events();
  events.resize(10);
  EXPECT_THAT(events, ElementsAre("A", "B", "A", "B", "A", "B", "A", "B", "A", "B"));
}

TEST_F(EventLoopApartmentTest, ZeroIntervalTicksAtOnceWithoutStarvingOtherWork) {
  std::unique_ptr<HelperTimer> pulse, spinning;
  m_Calls.WaitUnbounded([&] {
    pulse = Timer("pulse", [&] { pulse->Enabled(false); });
    spinning = Timer("spinning");
    pulse->Interval(0);
    spinning->Interval(0);
    pulse->Enabled(true);
    spinning->Enabled(true);
  });
  ASSERT_TRUE(m_Log.WaitForCount("spinning", 50));
  // A timer that never stops ticking still lets posted work through.
  EXPECT_EQ(m_Calls.WaitUnbounded([] { return 5; }), 5);
  m_Calls.WaitUnbounded([&] {
    spinning.reset();
    pulse.reset();
  });
  EXPECT_EQ(m_Log.Count("pulse"), 1u);
}

TEST(EventLoopApartmentRunTest, RunLendsTheCallersThreadUntilStop) {
  EventLoopApartment apartment;
  std::vector<std::string> events;
  auto timer = apartment.CreateTimer([&] {
    events.push_back("tick");
    if (events.size() == 4) apartment.Stop();
  });
  apartment.Post([&] {
    events.push_back(apartment.IsApartmentThread() ? "on loop" : "elsewhere");
    timer->Interval(1);
    timer->Enabled(true);
  });
  EXPECT_FALSE(apartment.HasEnded());
  apartment.Run();
  EXPECT_EQ(events, (std::vector<std::string>{"on loop", "tick", "tick", "tick"}));
  EXPECT_FALSE(apartment.IsApartmentThread());
  EXPECT_TRUE(apartment.HasEnded());
  apartment.Join();  // ended: returns at once
  EXPECT_THROW(apartment.Post([] {}), DriverError);
  EXPECT_THROW(apartment.Run(), DriverError);
}

TEST(EventLoopApartmentRunTest, StoppedBeforeItRanItHasEndedAndRunsNothing) {
  EventLoopApartment apartment;
  bool ran = false;
  apartment.Post([&] { ran = true; });
  apartment.Stop();
  EXPECT_TRUE(apartment.HasEnded());
  apartment.Join();
  apartment.Run();  // returns at once
  EXPECT_FALSE(ran);
}

TEST(EventLoopApartmentRunTest, JoinWaitsUntilTheWorkInHandHasFinished) {
  EventLoopApartment apartment;
  apartment.Start();
  std::promise<void> inHand;
  std::promise<void> release;
  std::atomic<bool> finished = false;
  apartment.Post([&] {
    inHand.set_value();
    release.get_future().wait();
    finished = true;
  });
  inHand.get_future().wait();
  apartment.Stop();
  EXPECT_FALSE(apartment.HasEnded());  // the work in hand still runs
  std::thread releaser([&] { release.set_value(); });
  apartment.Join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(apartment.HasEnded());
  releaser.join();
}

TEST(EventLoopApartmentRunTest, WorkDroppedAtStopFailsItsWaiter) {
  auto apartment = std::make_unique<EventLoopApartment>();
  apartment->Post([&] { apartment->Stop(); });
  auto task = std::make_shared<std::packaged_task<int()>>([] { return 1; });
  auto result = task->get_future();
  apartment->Post([task] { (*task)(); });
  task.reset();
  apartment->Run();
  EXPECT_THROW(result.get(), std::future_error);
}

TEST(EventLoopApartmentRunTest, TimerOutlivingItsApartmentIsHarmless) {
  std::unique_ptr<HelperTimer> timer;
  {
    EventLoopApartment apartment;
    apartment.Start();
    timer = apartment.CreateTimer([] {});
    timer->Interval(1);
    timer->Enabled(true);
  }
  timer->Enabled(false);
  EXPECT_FALSE(timer->Enabled());
  timer.reset();
}

}  // namespace
}  // namespace kavrel

namespace kavrel {
namespace {

struct ThreadScheduling {
  int policy = -1;
  int priority = -1;
  int timerSlack = -1;
};

ThreadScheduling CurrentScheduling() {
  ThreadScheduling current;
  sched_param parameter{};
  ::pthread_getschedparam(::pthread_self(), &current.policy, &parameter);
  current.priority = parameter.sched_priority;
  current.timerSlack = ::prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
  return current;
}

// The loop runs SCHED_FIFO at its modest priority (the tests run as root,
// which may), and a thread lent to it with Run gets its own scheduling back.
TEST(EventLoopApartmentRunTest, LentThreadRunsRealTimeAndGetsItsSchedulingBack) {
  ASSERT_EQ(::geteuid(), 0u) << "run as root, so that SCHED_FIFO is granted";
  const ThreadScheduling before = CurrentScheduling();
  ASSERT_NE(before.policy, SCHED_FIFO);
  EventLoopApartment apartment;
  ThreadScheduling inside;
  RealTimeScheduling granted;
  apartment.Post([&] {
    inside = CurrentScheduling();
    granted = apartment.Scheduling();
    apartment.Stop();
  });
  apartment.Run();
  EXPECT_EQ(inside.policy, SCHED_FIFO);
  EXPECT_EQ(inside.priority, kTimingThreadPriority);
  EXPECT_LE(inside.timerSlack, 1);
  EXPECT_TRUE(granted.fifo);
  EXPECT_GT(granted.lockedStackBytes, 0u);
  EXPECT_EQ(granted.Describe().rfind("SCHED_FIFO priority 10, ", 0), 0u) << granted.Describe();

  const ThreadScheduling after = CurrentScheduling();
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.priority, before.priority);
  EXPECT_EQ(after.timerSlack, before.timerSlack);
}

}  // namespace
}  // namespace kavrel
