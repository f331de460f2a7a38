// ApartmentCalls on the virtual apartment and the manual clock: answers come
// back through the caller's own executor, never inline; a deadline counts
// from the request's arrival and skips work that has not started (a halt
// still runs, late); Stop
// answers every waiting caller at once and skips their work.
#include "driver/apartment_calls.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/errors.h"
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
  ApartmentCalls m_Calls{m_Apartment, m_Clock};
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

TEST_F(ApartmentCallsTest, AnUrgentCallRunsBeforeTheNormalOnesQueuedAheadOfIt) {
  std::vector<std::string> ran;
  auto ask = [&](const std::string& name, ApartmentCalls::Urgency urgency) {
    m_Calls.Call(
        m_Clock.Now(), m_Caller, [&ran, name] { ran.push_back(name); },
        [](CallOutcome<void> outcome) { outcome.Take(); }, urgency);
  };
  ask("position 1", ApartmentCalls::Urgency::Normal);
  ask("position 2", ApartmentCalls::Urgency::Normal);
  ask("halt", ApartmentCalls::Urgency::Urgent);
  ask("position 3", ApartmentCalls::Urgency::Normal);
  m_Apartment.RunPosted();
  m_Caller.RunAnswers();
  EXPECT_EQ(ran, (std::vector<std::string>{"halt", "position 1", "position 2", "position 3"}));
}

// A halt behind a transaction that outlasted its deadline still goes out
// when the apartment is free: a motor stopped late beats one left running.
TEST_F(ApartmentCallsTest, AnUrgentCallPastItsDeadlineIsStillCarriedOutUnlessStopped) {
  const struct {
    const char* name;
    std::chrono::microseconds age;
    bool expireBeforeTheApartmentRuns;
    bool stopFirst;
    bool runs;
  } cases[] = {
      {"its caller's deadline fired while it was queued", 0us, true, false, true},
      {"reached by the apartment after its deadline", kCallLimit, false, false, true},
      {"stopped after its deadline fired", 0us, true, true, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    testing::VirtualApartment apartment;
    ApartmentCalls calls(apartment, m_Clock);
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
    if (row.stopFirst) calls.Stop();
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
