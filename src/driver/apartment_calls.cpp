#include "driver/apartment_calls.h"

#include <condition_variable>
#include <deque>
#include <string>

#include "driver/errors.h"

namespace kavrel {

DriverError CallsStopping() {
  return DriverError(errors::kUnexpected, errors::kComponentSource,
                     "The server is stopping; the call was not carried out.");
}

namespace {

DriverError ApartmentStopped() {
  return DriverError(errors::kUnexpected, errors::kComponentSource,
                     "The driver's thread has stopped; the call was not carried out.");
}

}  // namespace

DriverError NoAnswer(std::chrono::microseconds limit, bool started) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  std::string description = "The focuser controller did not answer within " +
                            std::to_string(seconds.count()) + " seconds";
  description += started ? "."
                         : "; it was busy with earlier commands, so this call was not "
                           "carried out.";
  return DriverError(errors::kSerialTimeout, errors::kComponentSource, description);
}

DriverError UrgentStillToRun(std::chrono::microseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  return DriverError(errors::kSerialTimeout, errors::kComponentSource,
                     "The focuser controller did not answer within " +
                         std::to_string(seconds.count()) +
                         " seconds; it is busy with an earlier command, and the halt will be "
                         "sent as soon as that ends.");
}

// One call from its submission to its answer.
struct ApartmentCalls::Pending {
  // Overdue: an urgent call answered at its deadline, still to run.
  enum class State { Queued, Running, Answered, Overdue };
  State state = State::Queued;  // guarded by Shared::mutex
  bool urgent = false;
  std::optional<std::chrono::microseconds> deadline;
  CallerExecutor* caller = nullptr;
  std::function<void(std::exception_ptr)> answer;  // moved out when answered
  std::function<void()> work;                      // taken by the apartment
  std::shared_ptr<void> deadlineTimer;             // the caller's thread only
};

struct ApartmentCalls::Shared {
  std::mutex mutex;
  bool stopped = false;
  std::unordered_set<std::shared_ptr<Pending>> pending;
  // The calls not yet taken by the apartment: each posted turn takes the
  // first urgent one if any, so a halt never waits behind other calls.
  std::deque<std::shared_ptr<Pending>> urgent;
  std::deque<std::shared_ptr<Pending>> normal;

  // With `mutex` held: the call's one answer goes to its caller. The answer
  // moves into what is posted, so whatever it holds (a connection) stays on
  // the caller's side, even when the work is still queued on the apartment.
  void Answer(std::shared_ptr<Pending> call, std::exception_ptr error) {
    call->state = Pending::State::Answered;
    pending.erase(call);
    call->caller->Post(
        [call, answer = std::move(call->answer), error = std::move(error)]() mutable {
          call->deadlineTimer.reset();
          answer(std::move(error));
        });
  }
};

WaitClock& ApartmentCalls::SteadyClock() {
  static SteadyWaitClock clock;
  return clock;
}

ApartmentCalls::ApartmentCalls(Apartment& apartment, WaitClock& clock,
                               std::chrono::microseconds limit)
    : m_Apartment(apartment),
      m_Clock(clock),
      m_Limit(limit),
      m_Shared(std::make_shared<Shared>()) {}

void ApartmentCalls::Stop() {
  std::lock_guard lock(m_Shared->mutex);
  m_Shared->stopped = true;
  while (!m_Shared->pending.empty()) {
    std::shared_ptr<Pending> call = *m_Shared->pending.begin();
    // One error object per caller: callers on other threads each release
    // their own.
    m_Shared->Answer(std::move(call), std::make_exception_ptr(CallsStopping()));
  }
}

bool ApartmentCalls::Stopped() const {
  std::lock_guard lock(m_Shared->mutex);
  return m_Shared->stopped;
}

void ApartmentCalls::Post(std::function<void()> work) {
  std::shared_ptr<Shared> shared = m_Shared;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stopped) throw CallsStopping();
  }
  m_Apartment.Post([shared, work = std::move(work)] {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stopped) return;
    }
    work();
  });
}

std::shared_ptr<ApartmentCalls::Pending> ApartmentCalls::Submit(
    Deadline deadline, CallerExecutor& caller, std::function<void()> work,
    std::function<void(std::exception_ptr)> answer, Urgency urgency) {
  auto call = std::make_shared<Pending>();
  call->deadline = deadline;
  call->urgent = urgency == Urgency::Urgent;
  call->caller = &caller;
  call->answer = std::move(answer);
  call->work = std::move(work);
  std::shared_ptr<Shared> shared = m_Shared;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stopped) {
      shared->Answer(call, std::make_exception_ptr(CallsStopping()));
      return call;
    }
    shared->pending.insert(call);
    (urgency == Urgency::Urgent ? shared->urgent : shared->normal).push_back(call);
  }
  if (deadline) {
    // The answer runs on this same thread later, so the timer stands before
    // it can be released.
    std::weak_ptr<Shared> weakShared = shared;
    const std::chrono::microseconds limit = m_Limit;
    call->deadlineTimer = caller.ExpireAt(*deadline, [weakShared, call, limit] {
      std::shared_ptr<Shared> owner = weakShared.lock();
      if (!owner) return;
      std::lock_guard lock(owner->mutex);
      if (call->state == Pending::State::Answered || call->state == Pending::State::Overdue) {
        return;
      }
      if (call->urgent && call->state == Pending::State::Queued) {
        owner->Answer(call, std::make_exception_ptr(UrgentStillToRun(limit)));
        call->state = Pending::State::Overdue;
        return;
      }
      const bool started = call->state == Pending::State::Running;
      owner->Answer(call, std::make_exception_ptr(NoAnswer(limit, started)));
    });
  }
  WaitClock& clock = m_Clock;
  const std::chrono::microseconds limit = m_Limit;
  try {
    m_Apartment.Post([shared, &clock, limit] {
      std::shared_ptr<Pending> call;
      std::function<void()> work;
      {
        std::lock_guard lock(shared->mutex);
        std::deque<std::shared_ptr<Pending>>& queue =
            shared->urgent.empty() ? shared->normal : shared->urgent;
        if (queue.empty()) return;
        call = std::move(queue.front());
        queue.pop_front();
        work = std::move(call->work);
        if (call->state == Pending::State::Queued && call->deadline &&
            clock.Now() >= *call->deadline) {
          if (call->urgent) {
            shared->Answer(call, std::make_exception_ptr(UrgentStillToRun(limit)));
            call->state = Pending::State::Overdue;
          } else {
            shared->Answer(call, std::make_exception_ptr(NoAnswer(limit, false)));
            return;
          }
        }
        if (call->state == Pending::State::Overdue) {
          if (shared->stopped) return;
        } else if (call->state != Pending::State::Queued) {
          return;
        } else {
          call->state = Pending::State::Running;
        }
      }
      std::exception_ptr error;
      try {
        work();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(shared->mutex);
      if (call->state == Pending::State::Running) shared->Answer(call, std::move(error));
    });
  } catch (...) {
    // The apartment has stopped: nobody will run the work.
    std::lock_guard lock(shared->mutex);
    if (call->state != Pending::State::Answered) {
      shared->Answer(call, std::make_exception_ptr(ApartmentStopped()));
    }
  }
  return call;
}

void WaitingCaller::Post(std::function<void()> answer) {
  // Notified under the lock: the waiter may take this answer, return and
  // destroy this caller as soon as the lock is free.
  std::lock_guard lock(m_Mutex);
  m_Answers.push_back(std::move(answer));
  m_Wake.notify_all();
}

std::shared_ptr<void> WaitingCaller::ExpireAt(std::chrono::microseconds deadline,
                                              std::function<void()> expire) {
  std::lock_guard lock(m_Mutex);
  m_Deadlines.push_back({deadline, std::move(expire)});
  return nullptr;
}

void WaitingCaller::RunUntil(const std::function<bool()>& done) {
  std::unique_lock lock(m_Mutex);
  while (!done()) {
    if (!m_Answers.empty()) {
      std::function<void()> answer = std::move(m_Answers.front());
      m_Answers.pop_front();
      lock.unlock();
      answer();
      lock.lock();
      continue;
    }
    auto earliest = m_Deadlines.end();
    for (auto it = m_Deadlines.begin(); it != m_Deadlines.end(); ++it) {
      if (earliest == m_Deadlines.end() || it->deadline < earliest->deadline) earliest = it;
    }
    if (earliest != m_Deadlines.end() && m_Clock.Now() >= earliest->deadline) {
      std::function<void()> expire = std::move(earliest->expire);
      m_Deadlines.erase(earliest);
      lock.unlock();
      expire();
      lock.lock();
      continue;
    }
    if (earliest != m_Deadlines.end()) {
      m_Clock.WaitUntil(lock, m_Wake, earliest->deadline);
    } else {
      m_Wake.wait(lock);
    }
  }
}

void ApartmentCalls::WaitErased(Deadline deadline, std::function<void()> work,
                                std::exception_ptr& error) {
  // Shared with the call, which posts to it once; this thread leaves only
  // after running that answer.
  auto caller = std::make_shared<WaitingCaller>(m_Clock);
  bool answered = false;
  Submit(deadline, *caller, std::move(work), [&answered, &error, caller](std::exception_ptr e) {
    error = std::move(e);
    answered = true;
  });
  caller->RunUntil([&answered] { return answered; });
}

}  // namespace kavrel
