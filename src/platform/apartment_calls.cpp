#include "platform/apartment_calls.h"

#include <condition_variable>
#include <deque>
#include <string>

#include "errors/errors.h"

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

// What a group shares with its calls: whether it has stopped.
struct ApartmentCalls::Group {
  bool stopped = false;  // guarded by the queue's mutex
};

// One call from its submission to its answer.
struct ApartmentQueue::Pending {
  // Overdue: an urgent call answered at its deadline, still to run.
  enum class State { Queued, Running, Answered, Overdue };
  State state = State::Queued;  // guarded by Shared::mutex
  bool urgent = false;
  std::optional<std::chrono::microseconds> deadline;
  // The group's clock and limit: groups on one queue may differ.
  WaitClock* clock = nullptr;
  std::chrono::microseconds limit{0};
  std::shared_ptr<ApartmentCalls::Group> group;
  CallerExecutor* caller = nullptr;
  std::function<void(std::exception_ptr)> answer;  // moved out when answered
  std::function<void()> work;                      // taken by the apartment
  std::shared_ptr<void> deadlineTimer;             // the caller's thread only

  // With the queue's mutex held.
  bool Skipped(bool queueStopped) const { return queueStopped || group->stopped; }
};

struct ApartmentQueue::Shared {
  std::mutex mutex;
  bool stopped = false;
  // Every group's calls still to be answered.
  std::unordered_set<std::shared_ptr<Pending>> pending;
  // The calls not yet taken by the apartment, of every group: each posted
  // turn takes the first urgent one if any, so a halt never waits behind
  // other calls, whoever queued them.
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

  // With `mutex` held: every waiting caller of `group` (of every group
  // without one) hears CallsStopping.
  void AnswerStopping(const ApartmentCalls::Group* group) {
    std::vector<std::shared_ptr<Pending>> stopping;
    for (const std::shared_ptr<Pending>& call : pending) {
      if (group == nullptr || call->group.get() == group) stopping.push_back(call);
    }
    // One error object per caller: callers on other threads each release
    // their own.
    for (std::shared_ptr<Pending>& call : stopping) {
      Answer(std::move(call), std::make_exception_ptr(CallsStopping()));
    }
  }
};

WaitClock& ApartmentCalls::SteadyClock() {
  static SteadyWaitClock clock;
  return clock;
}

ApartmentQueue::ApartmentQueue(Apartment& apartment)
    : m_Apartment(apartment), m_Shared(std::make_shared<Shared>()) {}

void ApartmentQueue::Stop() {
  std::lock_guard lock(m_Shared->mutex);
  m_Shared->stopped = true;
  m_Shared->AnswerStopping(nullptr);
}

bool ApartmentQueue::Stopped() const {
  std::lock_guard lock(m_Shared->mutex);
  return m_Shared->stopped;
}

ApartmentCalls::ApartmentCalls(ApartmentQueue& queue, WaitClock& clock,
                               std::chrono::microseconds limit)
    : m_Apartment(queue.GetApartment()),
      m_Clock(clock),
      m_Limit(limit),
      m_Queue(queue.m_Shared),
      m_Group(std::make_shared<Group>()) {}

void ApartmentCalls::Stop() {
  std::lock_guard lock(m_Queue->mutex);
  m_Group->stopped = true;
  m_Queue->AnswerStopping(m_Group.get());
}

bool ApartmentCalls::Stopped() const {
  std::lock_guard lock(m_Queue->mutex);
  return m_Queue->stopped || m_Group->stopped;
}

void ApartmentCalls::Post(std::function<void()> work) {
  if (Stopped()) throw CallsStopping();
  m_Apartment.Post([queue = m_Queue, group = m_Group, work = std::move(work)] {
    {
      std::lock_guard lock(queue->mutex);
      if (queue->stopped || group->stopped) return;
    }
    work();
  });
}

void ApartmentCalls::Submit(Deadline deadline, CallerExecutor& caller, std::function<void()> work,
                            std::function<void(std::exception_ptr)> answer, Urgency urgency) {
  using Pending = ApartmentQueue::Pending;
  auto call = std::make_shared<Pending>();
  call->deadline = deadline;
  call->urgent = urgency == Urgency::Urgent;
  call->clock = &m_Clock;
  call->limit = m_Limit;
  call->group = m_Group;
  call->caller = &caller;
  call->answer = std::move(answer);
  call->work = std::move(work);
  std::shared_ptr<ApartmentQueue::Shared> shared = m_Queue;
  {
    std::lock_guard lock(shared->mutex);
    if (call->Skipped(shared->stopped)) {
      shared->Answer(call, std::make_exception_ptr(CallsStopping()));
      return;
    }
    shared->pending.insert(call);
    (urgency == Urgency::Urgent ? shared->urgent : shared->normal).push_back(call);
  }
  if (deadline) {
    // The answer runs on this same thread later, so the timer stands before
    // it can be released.
    std::weak_ptr<ApartmentQueue::Shared> weakShared = shared;
    call->deadlineTimer = caller.ExpireAt(*deadline, [weakShared, call] {
      std::shared_ptr<ApartmentQueue::Shared> owner = weakShared.lock();
      if (!owner) return;
      std::lock_guard lock(owner->mutex);
      if (call->state == Pending::State::Answered || call->state == Pending::State::Overdue) {
        return;
      }
      if (call->urgent && call->state == Pending::State::Queued) {
        owner->Answer(call, std::make_exception_ptr(UrgentStillToRun(call->limit)));
        call->state = Pending::State::Overdue;
        return;
      }
      const bool started = call->state == Pending::State::Running;
      owner->Answer(call, std::make_exception_ptr(NoAnswer(call->limit, started)));
    });
  }
  try {
    // Each turn runs the first call of the queue, not necessarily this one:
    // an urgent call of another group goes first.
    m_Apartment.Post([shared] {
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
            call->clock->Now() >= *call->deadline) {
          if (call->urgent) {
            shared->Answer(call, std::make_exception_ptr(UrgentStillToRun(call->limit)));
            call->state = Pending::State::Overdue;
          } else {
            shared->Answer(call, std::make_exception_ptr(NoAnswer(call->limit, false)));
            return;
          }
        }
        if (call->state == Pending::State::Overdue) {
          if (call->Skipped(shared->stopped)) return;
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
