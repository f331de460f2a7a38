#include "alpaca/api/controller_calls.h"

#include "driver/errors.h"

namespace kavrel::alpaca {

namespace {

DriverError NoAnswer(std::chrono::seconds limit, bool started) {
  std::string description =
      "The focuser controller did not answer within " + std::to_string(limit.count()) + " seconds";
  description += started ? "."
                         : "; it was busy with earlier commands, so this call was not "
                           "carried out.";
  return DriverError(errors::kSerialTimeout, errors::kComponentSource, description);
}

}  // namespace

DriverError ServerStopping() {
  return DriverError(errors::kUnexpected, errors::kComponentSource,
                     "The server is stopping; the call was not carried out.");
}

ControllerCalls::ControllerCalls(Apartment& apartment, WaitClock& clock, std::chrono::seconds limit)
    : m_Apartment(apartment), m_Clock(clock), m_Limit(limit) {}

void ControllerCalls::Stop() {
  {
    std::lock_guard lock(m_Shared->mutex);
    m_Shared->stopped = true;
  }
  m_Shared->finished.notify_all();
}

void ControllerCalls::Post(std::function<void()> work) {
  std::shared_ptr<Shared> shared = m_Shared;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stopped) throw ServerStopping();
  }
  m_Apartment.Post([shared, work = std::move(work)] {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stopped) return;
    }
    work();
  });
}

void ControllerCalls::RunErased(std::function<void()> work) {
  std::shared_ptr<Shared> shared = m_Shared;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stopped) throw ServerStopping();
  }
  if (m_Apartment.IsApartmentThread()) {
    work();
    return;
  }
  auto call = std::make_shared<Call>();
  const std::chrono::microseconds deadline = m_Clock.Now() + m_Limit;
  m_Apartment.Post([shared, call, work = std::move(work)] {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stopped || call->state == State::Abandoned) return;
      call->state = State::Running;
    }
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(shared->mutex);
      call->error = std::move(error);
      call->state = State::Finished;
    }
    shared->finished.notify_all();
  });

  std::unique_lock lock(shared->mutex);
  while (call->state != State::Finished && !shared->stopped && m_Clock.Now() < deadline) {
    m_Clock.WaitUntil(lock, shared->finished, deadline);
  }
  if (call->state == State::Finished) {
    // Taken out here, so the error is released on this thread, not on the
    // apartment's when its copy of the call goes.
    std::exception_ptr error = std::move(call->error);
    call->error = nullptr;
    lock.unlock();
    if (error) std::rethrow_exception(error);
    return;
  }
  const bool started = call->state == State::Running;
  call->state = State::Abandoned;
  if (shared->stopped) throw ServerStopping();
  throw NoAnswer(m_Limit, started);
}

}  // namespace kavrel::alpaca
