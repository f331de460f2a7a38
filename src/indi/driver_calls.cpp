#include "indi/driver_calls.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "errors/errors.h"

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
  // Who hears the driver's failures (OnDriverFailure's `failed`); guarded
  // by `mutex`.
  Done failed;
  // Apartment side only.
  std::unique_ptr<HelperTimer> watch;

  Shared(Apartment& apartment, Focuser& focuser, CallerExecutor& device)
      : apartment(apartment), focuser(focuser), device(device) {}

  // On the apartment: when the serial device itself failed (vanished, or
  // cannot be read or written; a silent controller is not this), the driver
  // is unlinked, as nothing can reach the controller any more and the next
  // link must open the port afresh. True when it was linked until now.
  bool UnlinkAfterSerialFailure(const DriverError& error) {
    if (error.Number() != errors::kSerialFailure || !focuser.Link()) return false;
    try {
      focuser.Link(false);
    } catch (...) {
      // The port is closed whatever the unlink reports.
    }
    return true;
  }

  // On the apartment: what a call's work leaves, the driver's state as it
  // published it after its last member call.
  AfterWork After(std::optional<int32_t> positionRead) const {
    return {focuser.Published().Read(), positionRead};
  }

  // With `mutex` held: the device hears `outcome` through `done`.
  void Deliver(Done done, Outcome outcome) {
    device.Post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
  }

  // On the apartment, while the motor runs: each waiter hears the position
  // the driver now holds when it has changed. The driver's published state
  // is what it read at its last poll; looking at it sends nothing.
  void ReportPosition() {
    const DriverSnapshot published = focuser.Published().Read();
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
    Outcome outcome;
    std::optional<int32_t> positionRead;
    try {
      if (shared->focuser.Link() && shared->focuser.Absolute()) {
        positionRead = shared->focuser.position();
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
    outcome.value = shared->After(positionRead);
    std::lock_guard lock(shared->mutex);
    if (!shared->open) return;
    for (Waiter& waiter : std::exchange(shared->waiting, {})) {
      shared->Deliver(std::move(waiter.done), outcome);
    }
  }
};

DriverCalls::DriverCalls(ApartmentQueue& queue, Focuser& focuser, CallerExecutor& device,
                         WaitClock& clock, std::chrono::microseconds limit)
    : m_Shared(std::make_shared<Shared>(queue.GetApartment(), focuser, device)),
      m_Queue(queue),
      m_Calls(queue, clock, limit) {}

DriverCalls::~DriverCalls() {
  Stop();
  m_Shared->apartment.SetErrorSink({});
  try {
    // A group of its own: this one has stopped.
    ApartmentCalls(m_Queue).WaitUnbounded([shared = m_Shared] { shared->watch.reset(); });
  } catch (const DriverError&) {
    // The apartment or the queue has stopped: nothing runs the watch any
    // more.
  }
}

void DriverCalls::Call(std::chrono::microseconds arrived, Work work, Done done, Urgency urgency) {
  if (m_Tracker) {
    done = [done = std::move(done), finished = m_Tracker()](const Outcome& outcome) {
      done(outcome);
      if (finished) finished();
    };
  }
  // What the work left, and whether its serial failure unlinked the driver.
  struct Worked {
    Outcome outcome;
    bool unlinked = false;
  };
  m_Calls.Call(
      arrived, m_Shared->device,
      [shared = m_Shared, work = std::move(work)] {
        Worked worked;
        std::optional<int32_t> positionRead;
        try {
          work(shared->focuser, positionRead);
        } catch (...) {
          worked.outcome.error = std::current_exception();
          worked.unlinked = shared->UnlinkAfterSerialFailure(ToDriverError(worked.outcome.error));
        }
        worked.outcome.value = shared->After(positionRead);
        return worked;
      },
      // The outer outcome is the call's (an error: no answer by the
      // deadline, or the calls stopped), the inner one the work's. A work
      // whose serial device failed is heard by its caller first, then, as
      // the link is gone, by whoever hears the driver's failures.
      [shared = m_Shared, done = std::move(done)](CallOutcome<Worked> answered) {
        if (answered.error) {
          Outcome unanswered;
          unanswered.error = answered.error;
          done(unanswered);
          return;
        }
        done(answered.value->outcome);
        if (!answered.value->unlinked) return;
        Done failed;
        {
          std::lock_guard lock(shared->mutex);
          if (!shared->open) return;
          failed = shared->failed;
        }
        if (failed) failed(answered.value->outcome);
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
  {
    std::lock_guard lock(m_Shared->mutex);
    m_Shared->failed = std::move(failed);
  }
  std::weak_ptr<Shared> weak = m_Shared;
  m_Shared->apartment.SetErrorSink([weak](const DriverError& error) {
    std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->open) return;
    }
    Outcome outcome;
    outcome.error = std::make_exception_ptr(error);
    shared->UnlinkAfterSerialFailure(error);
    outcome.value = shared->After(std::nullopt);
    std::lock_guard lock(shared->mutex);
    if (shared->open) shared->Deliver(shared->failed, std::move(outcome));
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
  Outcome stopping;
  stopping.error = std::make_exception_ptr(CallsStopping());
  for (Shared::Waiter& waiter : std::exchange(m_Shared->waiting, {})) {
    m_Shared->Deliver(std::move(waiter.done), stopping);
  }
}

}  // namespace kavrel::indi
