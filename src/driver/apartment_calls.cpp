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

// One call from its submission to its answer.
struct ApartmentCalls::Pending {
  enum class State { Queued, Running, Answered };
  State state = State::Queued;  // guarded by Shared::mutex
  std::optional<std::chrono::microseconds> deadline;
  CallerExecutor* caller = nullptr;
  std::function<void(std::exception_ptr)> answer;  // moved out on the caller's thread
  std::shared_ptr<void> deadlineTimer;             // the caller's thread only
};

struct ApartmentCalls::Shared {
  std::mutex mutex;
  bool stopped = false;
  std::unordered_set<std::shared_ptr<Pending>> pending;

  // With `mutex` held: the call's one answer goes to its caller.
  void Answer(std::shared_ptr<Pending> call, std::exception_ptr error) {
    call->state = Pending::State::Answered;
    pending.erase(call);
    call->caller->Post([call, error = std::move(error)]() mutable {
      call->deadlineTimer.reset();
      auto answer = std::move(call->answer);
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
  const std::exception_ptr stopping = std::make_exception_ptr(CallsStopping());
  while (!m_Shared->pending.empty()) {
    std::shared_ptr<Pending> call = *m_Shared->pending.begin();
    m_Shared->Answer(std::move(call), stopping);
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
    std::function<void(std::exception_ptr)> answer) {
  auto call = std::make_shared<Pending>();
  call->deadline = deadline;
  call->caller = &caller;
  call->answer = std::move(answer);
  std::shared_ptr<Shared> shared = m_Shared;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stopped) {
      shared->Answer(call, std::make_exception_ptr(CallsStopping()));
      return call;
    }
    shared->pending.insert(call);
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
      if (call->state == Pending::State::Answered) return;
      const bool started = call->state == Pending::State::Running;
      owner->Answer(call, std::make_exception_ptr(NoAnswer(limit, started)));
    });
  }
  WaitClock& clock = m_Clock;
  const std::chrono::microseconds limit = m_Limit;
  try {
    m_Apartment.Post([shared, call, work = std::move(work), &clock, limit] {
      {
        std::lock_guard lock(shared->mutex);
        if (call->state != Pending::State::Queued) return;
        if (call->deadline && clock.Now() >= *call->deadline) {
          shared->Answer(call, std::make_exception_ptr(NoAnswer(limit, false)));
          return;
        }
        call->state = Pending::State::Running;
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

namespace {

// The executor of a thread that blocks until its answer comes.
class BlockedCaller : public CallerExecutor {
 public:
  void Post(std::function<void()> answer) override {
    {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(answer));
    }
    wake.notify_all();
  }
  std::shared_ptr<void> ExpireAt(std::chrono::microseconds, std::function<void()> expire) override {
    std::lock_guard lock(mutex);
    onDeadline = std::move(expire);
    return nullptr;
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> answers;
  std::function<void()> onDeadline;
};

}  // namespace

void ApartmentCalls::WaitErased(Deadline deadline, std::function<void()> work,
                                std::exception_ptr& error) {
  // Shared with the call, which may post to it after this thread has its
  // answer (never after Stop).
  auto caller = std::make_shared<BlockedCaller>();
  bool answered = false;
  Submit(deadline, *caller, std::move(work), [&answered, &error, caller](std::exception_ptr e) {
    error = std::move(e);
    answered = true;
  });
  std::unique_lock lock(caller->mutex);
  while (!answered) {
    if (!caller->answers.empty()) {
      std::function<void()> answer = std::move(caller->answers.front());
      caller->answers.pop_front();
      lock.unlock();
      answer();
      lock.lock();
      continue;
    }
    if (deadline && m_Clock.Now() >= *deadline && caller->onDeadline) {
      std::function<void()> expire = std::move(caller->onDeadline);
      lock.unlock();
      expire();
      lock.lock();
      continue;
    }
    if (deadline) {
      m_Clock.WaitUntil(lock, caller->wake, *deadline);
    } else {
      caller->wake.wait(lock);
    }
  }
}

}  // namespace kavrel
