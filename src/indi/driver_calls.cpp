#include "indi/driver_calls.h"

#include <mutex>
#include <utility>
#include <vector>

#include "driver/errors.h"

namespace kavrel::indi {

struct DriverCalls::Shared {
  struct Waiter {
    Done done;
    Moved moved;
    // The position `moved` heard last.
    std::optional<int32_t> heard;
  };

  Apartment& apartment;
  Focuser& focuser;
  CallerExecutor& device;
  std::mutex mutex;
  // Both guarded by `mutex`: the device's thread adds and drops waiters, the
  // apartment answers them, and Stop answers them from wherever it is called.
  bool open = true;
  std::vector<Waiter> waiting;
  // Apartment side only.
  std::unique_ptr<HelperTimer> watch;

  Shared(Apartment& apartment, Focuser& focuser, CallerExecutor& device)
      : apartment(apartment), focuser(focuser), device(device) {}

  void Read(DriverSnapshot& snapshot) {
    snapshot.linked = focuser.Link();
    snapshot.absolute = focuser.Absolute();
    snapshot.moving = focuser.IsMoving();
    snapshot.maxStep = focuser.MaxStep();
    snapshot.maxIncrement = focuser.MaxIncrement();
  }

  // With `mutex` held: the device hears `outcome` through `done`.
  void Deliver(Done done, CallOutcome outcome) {
    device.Post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
  }

  // On the apartment, while the motor runs: each waiter hears the position
  // the driver now holds when it has changed. The driver's published state
  // is what it read at its last poll; looking at it sends nothing.
  void ReportPosition() {
    const kavrel::DriverSnapshot published = focuser.Published().Read();
    if (!published.absolute) return;
    std::lock_guard lock(mutex);
    if (!open) return;
    for (Waiter& waiter : waiting) {
      if (!waiter.moved || waiter.heard == published.position) continue;
      waiter.heard = published.position;
      device.Post([moved = waiter.moved, position = published.position] { moved(position); });
    }
  }

  // On the apartment: once the driver's timers are all off, every waiter
  // hears the position read after the stop.
  static void Tick(const std::shared_ptr<Shared>& shared) {
    if (shared->focuser.IsMoving()) {
      shared->ReportPosition();
      return;
    }
    shared->watch->Enabled(false);
    {
      // With no one waiting (an abort or a disconnect ended the move), the
      // position is not read: they read it themselves.
      std::lock_guard lock(shared->mutex);
      if (!shared->open || shared->waiting.empty()) return;
    }
    CallOutcome outcome;
    DriverSnapshot snapshot;
    try {
      if (shared->focuser.Link() && shared->focuser.Absolute()) {
        snapshot.position = shared->focuser.position();
      }
    } catch (...) {
      outcome.error = ToDriverError(std::current_exception());
    }
    shared->Read(snapshot);
    outcome.snapshot = snapshot;
    std::lock_guard lock(shared->mutex);
    if (!shared->open) return;
    for (Waiter& waiter : std::exchange(shared->waiting, {})) {
      shared->Deliver(std::move(waiter.done), outcome);
    }
  }
};

DriverCalls::DriverCalls(Apartment& apartment, Focuser& focuser, CallerExecutor& device,
                         WaitClock& clock, std::chrono::microseconds limit)
    : m_Shared(std::make_shared<Shared>(apartment, focuser, device)),
      m_Calls(apartment, clock, limit) {}

DriverCalls::~DriverCalls() {
  Stop();
  m_Shared->apartment.SetErrorSink({});
  try {
    ApartmentCalls(m_Shared->apartment).WaitUnbounded([shared = m_Shared] {
      shared->watch.reset();
    });
  } catch (const DriverError&) {
    // The apartment has stopped: nothing runs the watch any more.
  }
}

void DriverCalls::Call(std::chrono::microseconds arrived, Work work, Done done, Urgency urgency) {
  if (m_Tracker) {
    done = [done = std::move(done), finished = m_Tracker()](const CallOutcome& outcome) {
      done(outcome);
      if (finished) finished();
    };
  }
  m_Calls.Call(
      arrived, m_Shared->device,
      [shared = m_Shared, work = std::move(work)] {
        CallOutcome outcome;
        DriverSnapshot snapshot;
        try {
          work(shared->focuser, snapshot);
        } catch (...) {
          outcome.error = ToDriverError(std::current_exception());
        }
        try {
          shared->Read(snapshot);
        } catch (...) {
          if (!outcome.error) outcome.error = ToDriverError(std::current_exception());
        }
        outcome.snapshot = snapshot;
        return outcome;
      },
      [done = std::move(done)](kavrel::CallOutcome<CallOutcome> answered) {
        if (answered.error) {
          // No answer by the deadline, or the calls stopped.
          CallOutcome unanswered;
          unanswered.error = ToDriverError(answered.error);
          done(unanswered);
          return;
        }
        done(*answered.value);
      },
      urgency);
}

void DriverCalls::WhenStopped(Done done, Moved moved) {
  {
    std::lock_guard lock(m_Shared->mutex);
    if (!m_Shared->open) return;
    m_Shared->waiting.push_back({std::move(done), std::move(moved), std::nullopt});
  }
  try {
    m_Calls.Post([shared = m_Shared] {
      if (!shared->watch) {
        std::weak_ptr<Shared> weak = shared;
        shared->watch = shared->apartment.CreateTimer([weak] {
          if (std::shared_ptr<Shared> alive = weak.lock()) Shared::Tick(alive);
        });
        shared->watch->Interval(kMotionWatchIntervalMs);
      }
      shared->watch->Enabled(true);
    });
  } catch (const DriverError&) {
    // Stopped meanwhile: Stop has answered the waiter.
  }
}

void DriverCalls::OnDriverFailure(Done failed) {
  std::weak_ptr<Shared> weak = m_Shared;
  m_Shared->apartment.SetErrorSink([weak, failed = std::move(failed)](const DriverError& error) {
    std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->open) return;
    }
    CallOutcome outcome;
    outcome.error = error;
    if (error.Number() == errors::kSerialFailure && shared->focuser.Link()) {
      try {
        shared->focuser.Link(false);
      } catch (...) {
        // The port is closed whatever the unlink reports.
      }
    }
    DriverSnapshot snapshot;
    shared->Read(snapshot);
    outcome.snapshot = snapshot;
    std::lock_guard lock(shared->mutex);
    if (shared->open) shared->Deliver(failed, std::move(outcome));
  });
}

void DriverCalls::Relay(std::function<void()> work) {
  std::lock_guard lock(m_Shared->mutex);
  if (m_Shared->open) m_Shared->device.Post(std::move(work));
}

void DriverCalls::StopWatching() {
  // The watch itself goes on until the motor has stopped, answering no one.
  std::lock_guard lock(m_Shared->mutex);
  m_Shared->waiting.clear();
}

void DriverCalls::Stop() {
  m_Calls.Stop();
  std::lock_guard lock(m_Shared->mutex);
  if (!m_Shared->open) return;
  m_Shared->open = false;
  CallOutcome stopping;
  stopping.error = CallsStopping();
  for (Shared::Waiter& waiter : std::exchange(m_Shared->waiting, {})) {
    m_Shared->Deliver(std::move(waiter.done), stopping);
  }
}

}  // namespace kavrel::indi
