// An Asio event loop as a caller of the driver's apartment: answers run on
// the loop, never inline on the thread that gives them; a deadline is a timer
// on the loop that fires no earlier than its time, and releasing its handle
// on the loop cancels it, while a release elsewhere or after the loop is gone
// touches nothing; Stop answers a waiting caller on its loop at once.
#include "platform/posix/asio/asio_caller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "errors/errors.h"
#include "platform/apartment_calls.h"
#include "platform/posix/event_loop/event_loop_apartment.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Bounds a wait that should end long before, so a broken promise fails the
// test instead of hanging it; no test measures time by it.
constexpr auto kHang = 20s;

std::chrono::microseconds SteadyNow() { return ApartmentCalls::SteadyClock().Now(); }

// Runs `work` on the loop and returns what it gave.
template <class Work>
auto OnLoop(asio::io_context& io, Work work) {
  std::packaged_task<std::invoke_result_t<Work&>()> task(std::move(work));
  auto result = task.get_future();
  asio::post(io, [&task] { task(); });
  EXPECT_EQ(result.wait_for(kHang), std::future_status::ready);
  return result.get();
}

// Holds the apartment's thread inside a call until the test opens it; opens
// it when it goes, so the apartment can end.
class Gate {
 public:
  ~Gate() { Open(); }
  std::function<int()> Work() {
    return [entered = m_Entered, opened = m_Opened]() {
      entered->set_value();
      opened.wait();
      return 0;
    };
  }
  bool WaitEntered() { return m_EnteredFuture.wait_for(kHang) == std::future_status::ready; }
  void Open() {
    if (!m_Open.exchange(true)) m_Opener.set_value();
  }

 private:
  std::shared_ptr<std::promise<void>> m_Entered = std::make_shared<std::promise<void>>();
  std::future<void> m_EnteredFuture = m_Entered->get_future();
  std::promise<void> m_Opener;
  std::shared_future<void> m_Opened = m_Opener.get_future().share();
  std::atomic<bool> m_Open{false};
};

// What a caller heard, and on which thread.
struct Heard {
  std::thread::id thread;
  std::optional<int> value;
  std::optional<DriverError> error;
};

class AsioCallerTest : public ::testing::Test {
 protected:
  AsioCallerTest() {
    m_Apartment.Start();
    m_Loop = std::thread([this] { m_Io.run(); });
    m_LoopThread = m_Loop.get_id();
  }
  ~AsioCallerTest() override {
    m_Work.reset();
    m_Io.stop();
    m_Loop.join();
  }

  // The answer that tells `heard` what its caller heard.
  static auto Record(std::promise<Heard>& heard) {
    return [&heard](CallOutcome<int> outcome) {
      Heard result{std::this_thread::get_id(), {}, {}};
      try {
        result.value = outcome.Take();
      } catch (const DriverError& error) {
        result.error = error;
      }
      heard.set_value(std::move(result));
    };
  }

  // Calls from the loop, as its users do (the deadline's timer is armed
  // there); returns when the call arrived.
  std::chrono::microseconds CallOnLoop(ApartmentCalls& calls, std::function<int()> work,
                                       std::promise<Heard>& heard) {
    return OnLoop(m_Io, [&] {
      const std::chrono::microseconds arrived = SteadyNow();
      calls.Call(arrived, m_Caller, std::move(work), Record(heard));
      return arrived;
    });
  }

  EventLoopApartment m_Apartment;
  ApartmentQueue m_Queue{m_Apartment};
  asio::io_context m_Io{1};
  asio::executor_work_guard<asio::io_context::executor_type> m_Work{m_Io.get_executor()};
  AsioCaller m_Caller{m_Io};
  std::thread m_Loop;
  std::thread::id m_LoopThread;
};

// Given on the apartment's thread, the answer runs on the loop's.
TEST_F(AsioCallerTest, ACallsAnswerIsPostedToTheLoop) {
  ApartmentCalls calls(m_Queue);
  std::promise<Heard> heard;
  std::atomic<bool> workOnApartment{false};
  CallOnLoop(
      calls,
      [this, &workOnApartment] {
        workOnApartment = m_Apartment.IsApartmentThread();
        return 42;
      },
      heard);
  std::future<Heard> answer = heard.get_future();
  ASSERT_EQ(answer.wait_for(kHang), std::future_status::ready);
  const Heard result = answer.get();
  EXPECT_TRUE(workOnApartment);
  EXPECT_EQ(result.thread, m_LoopThread);
  EXPECT_EQ(result.value, 42);
  EXPECT_FALSE(result.error) << result.error->Description();
}

// Post queues: the answer never runs inside Post, even on the loop itself.
TEST_F(AsioCallerTest, PostNeverRunsTheAnswerInline) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto answered = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> answer = answered->get_future();
  const bool ranInside = OnLoop(m_Io, [this, ran, answered] {
    m_Caller.Post([ran, answered] {
      *ran = true;
      answered->set_value(std::this_thread::get_id());
    });
    return ran->load();
  });
  EXPECT_FALSE(ranInside);
  // Later, on the loop. (A handler posted from the loop's own thread may run
  // after one posted from outside meanwhile, so the test waits for this one.)
  ASSERT_EQ(answer.wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(answer.get(), m_LoopThread);
}

// A call whose work does not end in time hears so from the loop, at its
// deadline and not before, while the apartment is still busy with it.
TEST_F(AsioCallerTest, ADeadlineAnswersOnTheLoopNoEarlierThanItsTime) {
  constexpr auto kLimit = 50ms;
  ApartmentCalls calls(m_Queue, ApartmentCalls::SteadyClock(), kLimit);
  Gate gate;
  std::promise<Heard> heard;
  const std::chrono::microseconds arrived = CallOnLoop(calls, gate.Work(), heard);
  ASSERT_TRUE(gate.WaitEntered());
  std::future<Heard> answer = heard.get_future();
  ASSERT_EQ(answer.wait_for(kHang), std::future_status::ready);
  const std::chrono::microseconds answeredAt = SteadyNow();
  const Heard result = answer.get();
  EXPECT_EQ(result.thread, m_LoopThread);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->Number(), errors::kSerialTimeout);
  EXPECT_EQ(result.error->Description(), NoAnswer(kLimit, true).Description());
  EXPECT_GE(answeredAt, arrived + std::chrono::microseconds(kLimit));
}

// Straight on the caller: the timer fires on the loop, at its time or later.
TEST_F(AsioCallerTest, ExpireRunsOnTheLoopAtItsDeadline) {
  std::promise<std::pair<std::thread::id, std::chrono::microseconds>> fired;
  const std::chrono::microseconds deadline = SteadyNow() + 30ms;
  std::shared_ptr<void> handle = OnLoop(m_Io, [&] {
    return m_Caller.ExpireAt(deadline, [&fired] {
      fired.set_value({std::this_thread::get_id(), SteadyNow()});
    });
  });
  auto firing = fired.get_future();
  ASSERT_EQ(firing.wait_for(kHang), std::future_status::ready);
  const auto [thread, at] = firing.get();
  EXPECT_EQ(thread, m_LoopThread);
  EXPECT_GE(at, deadline);
  OnLoop(m_Io, [&handle] { handle.reset(); });
}

// Released on the loop, the handle cancels its timer: a later timer fires
// and the earlier one never did.
TEST_F(AsioCallerTest, AHandleReleasedOnTheLoopCancelsItsDeadline) {
  std::atomic<bool> cancelledFired{false};
  std::promise<void> laterFired;
  const std::chrono::microseconds now = SteadyNow();
  std::shared_ptr<void> later = OnLoop(m_Io, [&] {
    std::shared_ptr<void> cancelled =
        m_Caller.ExpireAt(now + 20ms, [&cancelledFired] { cancelledFired = true; });
    std::shared_ptr<void> witness =
        m_Caller.ExpireAt(now + 60ms, [&laterFired] { laterFired.set_value(); });
    cancelled.reset();
    return witness;
  });
  ASSERT_EQ(laterFired.get_future().wait_for(kHang), std::future_status::ready);
  EXPECT_FALSE(cancelledFired);
  OnLoop(m_Io, [&later] { later.reset(); });
}

// Released on another thread, the handle leaves the timer alone (the loop
// owns it): the deadline still fires, and the calls ignore it then.
TEST_F(AsioCallerTest, AHandleReleasedOffTheLoopLeavesTheTimerAlone) {
  std::promise<void> fired;
  std::shared_ptr<void> handle = OnLoop(
      m_Io, [&] { return m_Caller.ExpireAt(SteadyNow() + 20ms, [&fired] { fired.set_value(); }); });
  handle.reset();
  EXPECT_EQ(fired.get_future().wait_for(kHang), std::future_status::ready);
}

// The wait belongs to the loop, not to the handle: a loop that goes takes
// the timer and its work with it, and the handle released afterwards touches
// nothing (the sanitizer run sees any touch).
TEST(AsioCallerWithoutLoop, AHandleOutlivesItsLoop) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> heldByTheTimer = held;
  std::shared_ptr<void> handle;
  {
    asio::io_context io;
    AsioCaller caller(io);
    handle = caller.ExpireAt(SteadyNow() + 1h, [held = std::move(held)] { ++*held; });
    EXPECT_FALSE(heldByTheTimer.expired());
  }
  EXPECT_TRUE(heldByTheTimer.expired());
  handle.reset();
}

// Stop answers a caller still waiting, on its loop and at once, and skips
// the call queued behind the one under way.
TEST_F(AsioCallerTest, StopAnswersWaitingCallersOnTheLoop) {
  ApartmentCalls calls(m_Queue);
  Gate gate;
  std::promise<Heard> runningHeard;
  std::promise<Heard> queuedHeard;
  std::atomic<bool> queuedRan{false};
  CallOnLoop(calls, gate.Work(), runningHeard);
  ASSERT_TRUE(gate.WaitEntered());
  CallOnLoop(
      calls,
      [&queuedRan] {
        queuedRan = true;
        return 1;
      },
      queuedHeard);
  calls.Stop();
  for (std::promise<Heard>* heard : {&runningHeard, &queuedHeard}) {
    std::future<Heard> answer = heard->get_future();
    ASSERT_EQ(answer.wait_for(kHang), std::future_status::ready);
    const Heard result = answer.get();
    EXPECT_EQ(result.thread, m_LoopThread);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->Description(), CallsStopping().Description());
  }
  gate.Open();
  // The apartment's turn for the queued call comes after the gate: once a
  // later piece of work has run there, it would have run too.
  std::promise<void> apartmentPassed;
  m_Apartment.Post([&apartmentPassed] { apartmentPassed.set_value(); });
  ASSERT_EQ(apartmentPassed.get_future().wait_for(kHang), std::future_status::ready);
  EXPECT_FALSE(queuedRan);
}

}  // namespace
}  // namespace kavrel
