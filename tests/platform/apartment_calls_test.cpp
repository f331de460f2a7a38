// Caller groups on one apartment queue, on the virtual apartment and the
// manual clock: answers come back through the caller's own executor, never
// inline; a deadline counts from the request's arrival and skips work that
// has not started (a halt still runs, late); an urgent call overtakes the
// normal calls of every group; a group's Stop answers its own waiting callers
// at once and skips their work, while the other groups' calls go on.
#include "platform/apartment_calls.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "platform/testing/manual_wait_clock.h"
#include "platform/testing/virtual_apartment.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

// A caller's event loop, run by the test: answers queue until it says so,
// and a deadline fires when the test expires it.
class QueuedCaller : public CallerExecutor {
 public:
  struct Timer {
    std::chrono::microseconds deadline;
    std::function<void()> expire;
  };

  void Post(std::function<void()> answer) override { m_Answers.push_back(std::move(answer)); }
  std::shared_ptr<void> ExpireAt(std::chrono::microseconds deadline,
                                 std::function<void()> expire) override {
    m_Timers.push_back({deadline, std::move(expire)});
    ++m_Armed;
    // Released when the answer arrives: counted down.
    return std::shared_ptr<void>(nullptr, [this](void*) { --m_Armed; });
  }

  size_t Queued() const { return m_Answers.size(); }
  void RunAnswers() {
    while (!m_Answers.empty()) {
      std::function<void()> answer = std::move(m_Answers.front());
      m_Answers.pop_front();
      answer();
    }
  }
  void ExpireAll() {
    for (Timer& timer : m_Timers) timer.expire();
  }
  const std::vector<Timer>& Timers() const { return m_Timers; }
  int Armed() const { return m_Armed; }

 private:
  std::deque<std::function<void()>> m_Answers;
  std::vector<Timer> m_Timers;
  int m_Armed = 0;
};

// What one caller heard.
struct Heard {
  bool answered = false;
  std::optional<int> value;
  std::optional<DriverError> error;
};

// The answer that writes what its caller heard into `heard`.
std::function<void(CallOutcome<int>)> Record(Heard& heard) {
  return [&heard](CallOutcome<int> outcome) {
    heard.answered = true;
    try {
      heard.value = outcome.Take();
    } catch (const DriverError& error) {
      heard.error = error;
    }
  };
}

class ApartmentCallsTest : public ::testing::Test {
 protected:
  ApartmentCallsTest() { m_Clock.Advance(100s); }

  // A call that arrived `age` ago and answers 42 (and counts its runs).
  void Ask(Heard& heard, std::chrono::microseconds age = 0us) {
    m_Calls.Call(
        m_Clock.Now() - age, m_Caller,
        [this] {
          ++m_Runs;
          return 42;
        },
        Record(heard));
  }

  testing::VirtualApartment m_Apartment;
  testing::ManualWaitClock m_Clock;
  ApartmentQueue m_Queue{m_Apartment};
  ApartmentCalls m_Calls{m_Queue, m_Clock};
  QueuedCaller m_Caller;
  int m_Runs = 0;
};

TEST_F(ApartmentCallsTest, TheResultOrTheErrorComesBackThroughTheCallersExecutor) {
  Heard heard;
  Ask(heard);
  Heard failed;
  m_Calls.Call(
      m_Clock.Now(), m_Caller,
      []() -> int { throw DriverError(errors::kNotLinked, errors::kDriverSource, "not linked"); },
      Record(failed));
  EXPECT_EQ(m_Runs, 0);  // posted, not run on the caller's thread
  m_Apartment.RunPosted();
  EXPECT_EQ(m_Runs, 1);
  EXPECT_FALSE(heard.answered);  // queued on the caller's loop, not run inline
  EXPECT_EQ(m_Caller.Queued(), 2u);
  m_Caller.RunAnswers();
  EXPECT_EQ(heard.value, 42);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->Number(), errors::kNotLinked);
  EXPECT_EQ(failed.error->Source(), errors::kDriverSource);
  EXPECT_EQ(failed.error->Description(), "not linked");
  // Each call armed its deadline at arrival + the limit, released by its answer.
  ASSERT_EQ(m_Caller.Timers().size(), 2u);
  EXPECT_EQ(m_Caller.Timers()[0].deadline, m_Clock.Now() + kCallLimit);
  EXPECT_EQ(m_Caller.Armed(), 0);
}

TEST_F(ApartmentCallsTest, TheDeadlineCountsFromArrivalAndSkipsWorkNotYetStarted) {
  const struct {
    const char* name;
    std::chrono::microseconds age;
    bool expireBeforeTheApartmentRuns;
    bool runs;
  } cases[] = {
      {"arrived just now", 0us, false, true},
      {"arrived a limit ago, reached by the apartment after its deadline", kCallLimit, false,
       false},
      {"its caller's deadline fired first", 0us, true, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    m_Runs = 0;
    QueuedCaller caller;
    Heard heard;
    m_Calls.Call(
        m_Clock.Now() - row.age, caller,
        [this] {
          ++m_Runs;
          return 1;
        },
        Record(heard));
    if (row.expireBeforeTheApartmentRuns) caller.ExpireAll();
    m_Apartment.RunPosted();
    caller.ExpireAll();  // a late timer changes nothing
    caller.RunAnswers();
    EXPECT_EQ(m_Runs, row.runs ? 1 : 0);
    ASSERT_TRUE(heard.answered);
    if (row.runs) {
      EXPECT_EQ(heard.value, 1);
    } else {
      ASSERT_TRUE(heard.error);
      EXPECT_EQ(heard.error->Number(), errors::kSerialTimeout);
      EXPECT_EQ(heard.error->Description(),
                "The focuser controller did not answer within 11 seconds; it was busy with "
                "earlier commands, so this call was not carried out.");
    }
    EXPECT_EQ(caller.Armed(), 0);
  }
}

TEST_F(ApartmentCallsTest, StopAnswersEveryWaitingCallerAtOnceAndSkipsTheirWork) {
  Heard first;
  Heard second;
  Ask(first);
  Ask(second);
  m_Calls.Stop();
  m_Caller.RunAnswers();  // before the apartment has run anything
  for (const Heard* heard : {&first, &second}) {
    ASSERT_TRUE(heard->error);
    EXPECT_EQ(heard->error->Description(), "The server is stopping; the call was not carried out.");
  }
  Heard later;
  Ask(later);
  m_Caller.RunAnswers();
  ASSERT_TRUE(later.error);
  EXPECT_EQ(later.error->Description(), "The server is stopping; the call was not carried out.");
  m_Apartment.RunPosted();
  EXPECT_EQ(m_Runs, 0);
  EXPECT_EQ(m_Caller.Queued(), 0u);  // nothing answers twice
  EXPECT_THROW(m_Calls.Post([] {}), DriverError);
}

// Front ends each hold a group on the one queue: a halt from any of them
// overtakes what every one of them queued.
TEST_F(ApartmentCallsTest, AnUrgentCallRunsBeforeTheNormalOnesQueuedAheadOfItByAnyGroup) {
  using Urgency = ApartmentCalls::Urgency;
  struct Ask {
    const char* name;
    int group;
    Urgency urgency;
  };
  const struct {
    const char* name;
    std::vector<Ask> asks;
    std::vector<std::string> ran;
  } cases[] = {
      {"all from one group",
       {{"position 1", 0, Urgency::Normal},
        {"position 2", 0, Urgency::Normal},
        {"halt", 0, Urgency::Urgent},
        {"position 3", 0, Urgency::Normal}},
       {"halt", "position 1", "position 2", "position 3"}},
      {"the halt from another group",
       {{"position 1", 0, Urgency::Normal},
        {"position 2", 0, Urgency::Normal},
        {"halt", 1, Urgency::Urgent},
        {"position 3", 0, Urgency::Normal}},
       {"halt", "position 1", "position 2", "position 3"}},
      {"normal calls of two groups keep their order behind both halts",
       {{"move 1", 1, Urgency::Normal},
        {"position 2", 0, Urgency::Normal},
        {"halt 1", 0, Urgency::Urgent},
        {"move 3", 1, Urgency::Normal},
        {"halt 2", 1, Urgency::Urgent}},
       {"halt 1", "halt 2", "move 1", "position 2", "move 3"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ApartmentCalls other(m_Queue, m_Clock);
    QueuedCaller otherCaller;
    std::vector<std::string> ran;
    int answered = 0;
    for (const Ask& ask : row.asks) {
      ApartmentCalls& calls = ask.group == 0 ? m_Calls : other;
      QueuedCaller& caller = ask.group == 0 ? m_Caller : otherCaller;
      calls.Call(
          m_Clock.Now(), caller, [&ran, name = std::string(ask.name)] { ran.push_back(name); },
          [&answered](CallOutcome<void> outcome) {
            outcome.Take();
            ++answered;
          },
          ask.urgency);
    }
    m_Apartment.RunPosted();
    m_Caller.RunAnswers();
    otherCaller.RunAnswers();
    EXPECT_EQ(ran, row.ran);
    EXPECT_EQ(answered, static_cast<int>(row.asks.size()));
  }
}

// One front end stopping (a server's clients, a command ending) must not
// cut off another front end on the same focuser; the queue's own stop (the
// focuser going) answers them all.
TEST_F(ApartmentCallsTest, StoppingAGroupAnswersOnlyItsOwnCallersAndTheQueueStopsThemAll) {
  const struct {
    const char* name;
    bool stopQueue;
  } cases[] = {
      {"one group stops", false},
      {"the queue stops", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    testing::VirtualApartment apartment;
    ApartmentQueue queue(apartment);
    ApartmentCalls stopping(queue, m_Clock);
    ApartmentCalls going(queue, m_Clock);
    QueuedCaller stoppingCaller;
    QueuedCaller goingCaller;
    std::vector<std::string> ran;
    auto ask = [&](ApartmentCalls& calls, QueuedCaller& caller, const std::string& name,
                   Heard& heard) {
      calls.Call(
          m_Clock.Now(), caller,
          [&ran, name] {
            ran.push_back(name);
            return 1;
          },
          Record(heard));
    };
    Heard stopped1;
    Heard kept;
    Heard stopped2;
    ask(stopping, stoppingCaller, "stopping 1", stopped1);
    ask(going, goingCaller, "going", kept);
    ask(stopping, stoppingCaller, "stopping 2", stopped2);
    if (row.stopQueue) {
      queue.Stop();
    } else {
      stopping.Stop();
    }
    // Answered at once, before the apartment has run anything.
    stoppingCaller.RunAnswers();
    goingCaller.RunAnswers();
    for (const Heard* heard : {&stopped1, &stopped2}) {
      ASSERT_TRUE(heard->error);
      EXPECT_EQ(heard->error->Description(),
                "The server is stopping; the call was not carried out.");
    }
    EXPECT_EQ(kept.answered, row.stopQueue);
    EXPECT_TRUE(stopping.Stopped());
    EXPECT_EQ(going.Stopped(), row.stopQueue);

    Heard later;
    ask(going, goingCaller, "going later", later);
    apartment.RunPosted();
    stoppingCaller.RunAnswers();
    goingCaller.RunAnswers();
    EXPECT_EQ(stoppingCaller.Queued(), 0u);  // nothing answers twice
    if (row.stopQueue) {
      EXPECT_TRUE(ran.empty());
      ASSERT_TRUE(kept.error);
      ASSERT_TRUE(later.error);
      EXPECT_EQ(later.error->Description(),
                "The server is stopping; the call was not carried out.");
    } else {
      EXPECT_EQ(ran, (std::vector<std::string>{"going", "going later"}));
      EXPECT_EQ(kept.value, 1);
      EXPECT_EQ(later.value, 1);
      EXPECT_THROW(stopping.Post([] {}), DriverError);
      int posted = 0;
      going.Post([&posted] { ++posted; });
      apartment.RunPosted();
      EXPECT_EQ(posted, 1);
    }
  }
}

// A halt behind a transaction that outlasted its deadline still goes out
// when the apartment is free: a motor stopped late beats one left running.
TEST_F(ApartmentCallsTest, AnUrgentCallPastItsDeadlineIsStillCarriedOutUnlessStopped) {
  enum class Stop { None, ItsGroup, AnotherGroup, TheQueue };
  const struct {
    const char* name;
    std::chrono::microseconds age;
    bool expireBeforeTheApartmentRuns;
    Stop stop;
    bool runs;
  } cases[] = {
      {"its caller's deadline fired while it was queued", 0us, true, Stop::None, true},
      {"reached by the apartment after its deadline", kCallLimit, false, Stop::None, true},
      {"its group stopped after its deadline fired", 0us, true, Stop::ItsGroup, false},
      {"another group stopped after its deadline fired", 0us, true, Stop::AnotherGroup, true},
      {"the queue stopped after its deadline fired", 0us, true, Stop::TheQueue, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    testing::VirtualApartment apartment;
    ApartmentQueue queue(apartment);
    ApartmentCalls calls(queue, m_Clock);
    ApartmentCalls another(queue, m_Clock);
    QueuedCaller caller;
    int runs = 0;
    int answers = 0;
    std::optional<DriverError> heard;
    calls.Call(
        m_Clock.Now() - row.age, caller, [&runs] { ++runs; },
        [&](CallOutcome<void> outcome) {
          ++answers;
          try {
            outcome.Take();
          } catch (const DriverError& error) {
            heard = error;
          }
        },
        ApartmentCalls::Urgency::Urgent);
    if (row.expireBeforeTheApartmentRuns) caller.ExpireAll();
    switch (row.stop) {
      case Stop::None:
        break;
      case Stop::ItsGroup:
        calls.Stop();
        break;
      case Stop::AnotherGroup:
        another.Stop();
        break;
      case Stop::TheQueue:
        queue.Stop();
        break;
    }
    apartment.RunPosted();
    caller.ExpireAll();  // a late timer changes nothing
    caller.RunAnswers();
    EXPECT_EQ(runs, row.runs ? 1 : 0);
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->Number(), errors::kSerialTimeout);
    EXPECT_EQ(heard->Description(),
              "The focuser controller did not answer within 11 seconds; it is busy with an "
              "earlier command, and the halt will be sent as soon as that ends.");
    EXPECT_EQ(caller.Armed(), 0);
  }
}

TEST_F(ApartmentCallsTest, OnTheApartmentThreadAWaitRunsAtOnce) {
  EXPECT_EQ(m_Calls.Wait([&] { return m_Calls.Wait([] { return 7; }); }), 7);
  m_Calls.Stop();
  EXPECT_THROW(m_Calls.Wait([] { return 7; }), DriverError);
}

}  // namespace
}  // namespace kavrel
