#include "indi/driver_calls.h"

#include <mutex>
#include <utility>
#include <vector>

#include "driver/apartment_calls.h"
#include "driver/errors.h"

namespace kavrel::indi {

struct DriverCalls::Shared {
  Apartment& apartment;
  Focuser& focuser;
  Post toDevice;
  std::mutex mutex;
  bool open = true;
  // Apartment side only.
  std::unique_ptr<HelperTimer> watch;
  std::vector<Done> waiting;

  Shared(Apartment& apartment, Focuser& focuser, Post toDevice)
      : apartment(apartment), focuser(focuser), toDevice(std::move(toDevice)) {}

  bool Open() {
    std::lock_guard lock(mutex);
    return open;
  }

  void Read(DriverSnapshot& snapshot) {
    snapshot.linked = focuser.Link();
    snapshot.absolute = focuser.Absolute();
    snapshot.moving = focuser.IsMoving();
    snapshot.maxStep = focuser.MaxStep();
    snapshot.maxIncrement = focuser.MaxIncrement();
  }

  static void Deliver(const std::shared_ptr<Shared>& shared, Done done, CallOutcome outcome) {
    shared->toDevice([shared, done = std::move(done), outcome = std::move(outcome)] {
      if (shared->Open()) done(outcome);
    });
  }

  // On the apartment: once the driver's timers are all off, every waiter
  // hears the position read after the stop.
  static void Tick(const std::shared_ptr<Shared>& shared) {
    if (shared->focuser.IsMoving()) return;
    shared->watch->Enabled(false);
    CallOutcome outcome;
    try {
      if (shared->focuser.Link() && shared->focuser.Absolute()) {
        outcome.snapshot.position = shared->focuser.position();
      }
    } catch (...) {
      outcome.error = ToDriverError(std::current_exception());
    }
    shared->Read(outcome.snapshot);
    for (Done& done : std::exchange(shared->waiting, {})) Deliver(shared, std::move(done), outcome);
  }
};

DriverCalls::DriverCalls(Apartment& apartment, Focuser& focuser, Post toDevice)
    : m_Shared(std::make_shared<Shared>(apartment, focuser, std::move(toDevice))) {}

DriverCalls::~DriverCalls() {
  Close();
  m_Shared->apartment.SetErrorSink({});
  try {
    ApartmentCalls(m_Shared->apartment).WaitUnbounded([shared = m_Shared] {
      shared->watch.reset();
      shared->waiting.clear();
    });
  } catch (const DriverError&) {
    // The apartment has stopped: nothing runs the watch any more.
  }
}

void DriverCalls::Call(Work work, Done done) {
  m_Shared->apartment.Post(
      [shared = m_Shared, work = std::move(work), done = std::move(done)]() mutable {
        if (!shared->Open()) return;
        CallOutcome outcome;
        try {
          work(shared->focuser, outcome.snapshot);
        } catch (...) {
          outcome.error = ToDriverError(std::current_exception());
        }
        try {
          shared->Read(outcome.snapshot);
        } catch (...) {
          if (!outcome.error) outcome.error = ToDriverError(std::current_exception());
        }
        Shared::Deliver(shared, std::move(done), std::move(outcome));
      });
}

void DriverCalls::WhenStopped(Done done) {
  m_Shared->apartment.Post([shared = m_Shared, done = std::move(done)]() mutable {
    if (!shared->Open()) return;
    if (!shared->watch) {
      std::weak_ptr<Shared> weak = shared;
      shared->watch = shared->apartment.CreateTimer([weak] {
        if (std::shared_ptr<Shared> alive = weak.lock()) Shared::Tick(alive);
      });
      shared->watch->Interval(kMotionWatchIntervalMs);
    }
    shared->waiting.push_back(std::move(done));
    shared->watch->Enabled(true);
  });
}

void DriverCalls::OnDriverFailure(Done failed) {
  std::weak_ptr<Shared> weak = m_Shared;
  m_Shared->apartment.SetErrorSink([weak, failed = std::move(failed)](const DriverError& error) {
    std::shared_ptr<Shared> shared = weak.lock();
    if (!shared || !shared->Open()) return;
    CallOutcome outcome;
    outcome.error = error;
    if (error.Number() == errors::kSerialFailure && shared->focuser.Link()) {
      try {
        shared->focuser.Link(false);
      } catch (...) {
        // The port is closed whatever the unlink reports.
      }
    }
    shared->Read(outcome.snapshot);
    Shared::Deliver(shared, failed, std::move(outcome));
  });
}

void DriverCalls::StopWatching() {
  m_Shared->apartment.Post([shared = m_Shared] {
    shared->waiting.clear();
    if (shared->watch) shared->watch->Enabled(false);
  });
}

void DriverCalls::Close() {
  std::lock_guard lock(m_Shared->mutex);
  m_Shared->open = false;
}

}  // namespace kavrel::indi
