// The one way a front end calls the driver's apartment. The caller posts its
// work and goes on; the answer (the work's result or error) is posted back to
// the caller's own thread or event loop. Each call has a deadline that starts
// when the caller's request arrived: past it the caller hears "the controller
// did not answer", and work that has not started by then is skipped, so a
// caller queued behind a silent controller waits for its own deadline, not
// for every transaction ahead of it. There is one queue per apartment, owned
// by the host of its Focuser; each front end calls through a caller group on
// it, whose Stop answers its own waiting callers at once with "stopping" and
// skips its work still queued. Front-end neutral: the HTTP server, the INDI
// driver and the command line all call through it.
//
// Work must capture only what outlives the apartment's run of it (values,
// shared state, the Focuser, which is destroyed on the apartment after its
// callers), never the caller's locals by reference: a caller released at its
// deadline or by Stop is gone while work under way still runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "errors/driver_error.h"
#include "platform/apartment.h"
#include "platform/call_limit.h"
#include "platform/wait_clock.h"

namespace kavrel {

// Where a caller hears its answers: its own thread or event loop.
class CallerExecutor {
 public:
  virtual ~CallerExecutor() = default;
  // Queues `answer` to run on the caller's thread. Called from any thread,
  // under the calls' lock: it must only queue, never run `answer` inline.
  virtual void Post(std::function<void()> answer) = 0;
  // Runs `expire` on the caller's thread at `deadline` (WaitClock time)
  // unless the handle it returns is released first, which the calls do on
  // the caller's thread when the answer arrives. A caller that watches its
  // deadline itself (a blocked thread) returns none.
  virtual std::shared_ptr<void> ExpireAt(std::chrono::microseconds deadline,
                                         std::function<void()> expire) = 0;
};

// The executor of a thread that has nothing to do but wait for its answers:
// it runs them, and expires a call when its deadline passes by `clock`.
class WaitingCaller : public CallerExecutor {
 public:
  explicit WaitingCaller(WaitClock& clock) : m_Clock(clock) {}
  void Post(std::function<void()> answer) override;
  std::shared_ptr<void> ExpireAt(std::chrono::microseconds deadline,
                                 std::function<void()> expire) override;
  // Blocks, running answers and deadlines as they come, until `done` holds
  // (checked after each).
  void RunUntil(const std::function<bool()>& done);

 private:
  struct Deadline {
    std::chrono::microseconds deadline;
    std::function<void()> expire;
  };
  WaitClock& m_Clock;
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::deque<std::function<void()>> m_Answers;  // guarded by m_Mutex
  std::vector<Deadline> m_Deadlines;            // guarded by m_Mutex
};

// The result of a call: a value, or the error it failed with. A caller that
// reads the driver's state after its work whatever the work did (the INDI
// device) holds both: the state, and the work's error.
template <class Result>
struct CallOutcome {
  std::exception_ptr error;
  std::optional<Result> value;
  // The value, or the error thrown again.
  Result Take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct CallOutcome<void> {
  std::exception_ptr error;
  void Take() const {
    if (error) std::rethrow_exception(error);
  }
};

// What a caller hears when the calls stop while it waits.
DriverError CallsStopping();
// What a caller hears when its deadline passes; `started` says whether its
// work was under way.
DriverError NoAnswer(std::chrono::microseconds limit, bool started);
// What the caller of an urgent call (a halt) hears when its deadline passes
// before the apartment was free to start it: it still runs then.
DriverError UrgentStillToRun(std::chrono::microseconds limit);

// The one queue of calls to an apartment, owned by whoever hosts the Focuser
// there. Every caller group queues on it, so an urgent call from any group
// runs before every normal call still queued by any group. Stopping the
// queue stops every group on it.
class ApartmentQueue {
 public:
  explicit ApartmentQueue(Apartment& apartment);
  ~ApartmentQueue() { Stop(); }
  ApartmentQueue(const ApartmentQueue&) = delete;
  ApartmentQueue& operator=(const ApartmentQueue&) = delete;

  Apartment& GetApartment() const { return m_Apartment; }
  // Every waiting caller of every group hears CallsStopping at once; queued
  // work is skipped and later calls through any group are answered the same
  // way. No CallerExecutor is used after Stop returns.
  void Stop();
  bool Stopped() const;

  struct Pending;
  struct Shared;

 private:
  friend class ApartmentCalls;
  Apartment& m_Apartment;
  std::shared_ptr<Shared> m_Shared;
};

// One caller group on an ApartmentQueue: a front end's (or a one-off
// user's) way to the apartment. Its Stop answers only its own callers;
// other groups' calls go on.
class ApartmentCalls {
 public:
  // An urgent call (a halt) runs before every normal call still queued, by
  // any group, and still runs when its deadline has passed before the
  // apartment was free (its caller has heard UrgentStillToRun by then):
  // stopping a motor late is better than leaving it running. Stopping its
  // group or the queue skips it like any other.
  enum class Urgency { Normal, Urgent };

  // `limit`: how long after its request arrived a caller still waits. The
  // queue may go first; later calls are then answered CallsStopping.
  explicit ApartmentCalls(ApartmentQueue& queue, WaitClock& clock = SteadyClock(),
                          std::chrono::microseconds limit = kCallLimit);
  ~ApartmentCalls() { Stop(); }
  ApartmentCalls(const ApartmentCalls&) = delete;
  ApartmentCalls& operator=(const ApartmentCalls&) = delete;

  Apartment& GetApartment() const { return m_Apartment; }
  WaitClock& Clock() const { return m_Clock; }
  std::chrono::microseconds Limit() const { return m_Limit; }

  // Posts `work` to the apartment; `answer(CallOutcome)` runs once, on
  // `caller`, by the deadline `arrived + Limit()` at the latest. `caller`
  // must stay until Stop (or the answer).
  template <class Work, class Answer>
  void Call(std::chrono::microseconds arrived, CallerExecutor& caller, Work work, Answer answer,
            Urgency urgency = Urgency::Normal) {
    using Result = std::invoke_result_t<Work&>;
    auto outcome = std::make_shared<CallOutcome<Result>>();
    Submit(
        arrived + m_Limit, caller,
        [outcome, work = std::move(work)]() mutable {
          if constexpr (std::is_void_v<Result>) {
            work();
          } else {
            outcome->value.emplace(work());
          }
        },
        [outcome, answer = std::move(answer)](std::exception_ptr error) mutable {
          outcome->error = std::move(error);
          answer(std::move(*outcome));
        },
        urgency);
  }

  // Queues work whose caller does not wait for it (an asynchronous Connect
  // reports through state of its own); skipped once stopped.
  void Post(std::function<void()> work);

  // Runs `work` on the apartment and blocks this thread (never the
  // apartment's: there it runs at once) until its result or error, by the
  // deadline Now() + Limit(). For threads that have nothing else to do.
  template <class Work>
  auto Wait(Work work) -> std::invoke_result_t<Work&> {
    return WaitTyped(std::move(work), m_Clock.Now() + m_Limit);
  }
  // The same without a deadline, for work that waits for a person (a setup
  // dialog) or must finish (making and destroying the Focuser). Stop still
  // releases the caller.
  template <class Work>
  auto WaitUnbounded(Work work) -> std::invoke_result_t<Work&> {
    return WaitTyped(std::move(work), std::nullopt);
  }

  // Every waiting caller of this group hears CallsStopping at once; its
  // queued work is skipped and its later calls are answered the same way.
  // Work under way finishes on the apartment; its answer goes nowhere. No
  // CallerExecutor of this group is used after Stop returns.
  void Stop();
  // Stopped itself, or its queue.
  bool Stopped() const;

  static WaitClock& SteadyClock();

  struct Group;

 private:
  using Deadline = std::optional<std::chrono::microseconds>;

  template <class Work>
  auto WaitTyped(Work work, Deadline deadline) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    if (m_Apartment.IsApartmentThread()) {
      if (Stopped()) throw CallsStopping();
      return work();
    }
    auto outcome = std::make_shared<CallOutcome<Result>>();
    std::exception_ptr error;
    WaitErased(
        deadline,
        [outcome, work = std::move(work)]() mutable {
          if constexpr (std::is_void_v<Result>) {
            work();
          } else {
            outcome->value.emplace(work());
          }
        },
        error);
    outcome->error = std::move(error);
    return outcome->Take();
  }

  void Submit(Deadline deadline, CallerExecutor& caller, std::function<void()> work,
              std::function<void(std::exception_ptr)> answer, Urgency urgency = Urgency::Normal);
  void WaitErased(Deadline deadline, std::function<void()> work, std::exception_ptr& error);

  Apartment& m_Apartment;
  WaitClock& m_Clock;
  std::chrono::microseconds m_Limit;
  std::shared_ptr<ApartmentQueue::Shared> m_Queue;
  std::shared_ptr<Group> m_Group;
};

}  // namespace kavrel
