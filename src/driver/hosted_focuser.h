// A Focuser that lives on its apartment: made there, every call run there,
// destroyed there (which unlinks it), as the driver requires. It owns the one
// queue of calls to its apartment: each front end reaches it through a caller
// group of its own on Queue(), and Calls() is the host's own group. It is
// destroyed correctly whatever the order: while the apartment runs, on it;
// once the apartment has stopped, here, but only after its loop has ended,
// so no work in hand can still be using it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "driver/focuser.h"
#include "platform/apartment.h"
#include "platform/apartment_calls.h"
#include "platform/platform_services.h"

namespace kavrel {

class HostedFocuser {
 public:
  // Makes the Focuser on the apartment of `services`, which must be running;
  // fails as the Focuser's creation does (425 while another one exists).
  // Callers through Calls() wait by `clock`.
  explicit HostedFocuser(PlatformServices& services, FocuserOptions options = {},
                         WaitClock& clock = ApartmentCalls::SteadyClock());
  // Answers the waiting callers of every group with "stopping", then
  // destroys the Focuser.
  ~HostedFocuser();
  HostedFocuser(const HostedFocuser&) = delete;
  HostedFocuser& operator=(const HostedFocuser&) = delete;

  // Where each front end makes its caller group; once this object goes,
  // their calls are answered "stopping".
  ApartmentQueue& Queue() { return m_Queue; }
  ApartmentCalls& Calls() { return m_Calls; }
  // Through Calls(): runs `work(focuser)` and blocks this thread until its
  // result or error, by the call deadline or, unbounded, for as long as the
  // work takes (a person at a setup form).
  template <class Work>
  auto Wait(Work work) {
    return m_Calls.Wait([this, work] { return work(*m_Focuser); });
  }
  template <class Work>
  auto WaitUnbounded(Work work) {
    return m_Calls.WaitUnbounded([this, work] { return work(*m_Focuser); });
  }
  // For a server starting up: queues Focuser::HaltMotorLeftRunning ahead of
  // every call made after this one and returns at once, so a silent
  // controller does not hold up the start. A failure (a device that cannot
  // be opened) becomes a warning line on `notice`.
  void HaltMotorLeftRunning(std::function<void(const std::string&)> notice);
  // Work posted through Calls() gets the Focuser here; only on the apartment.
  Focuser& Object() { return *m_Focuser; }

 private:
  Apartment& m_Apartment;
  ApartmentQueue m_Queue;
  ApartmentCalls m_Calls;
  std::unique_ptr<Focuser> m_Focuser;
};

}  // namespace kavrel
