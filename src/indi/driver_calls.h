// How the INDI device calls the driver: through a caller group of its own on
// the one queue to the apartment,
// so the INDI stream is never held up by a serial transaction, an abort is
// read and acted on while a move runs, and a call queued behind a silent
// controller hears "the controller did not answer" by its own deadline,
// counted from when the client's message arrived. Answers run on the
// device's own thread. Every outcome the apartment gave carries a snapshot of
// the driver's state read there right after the work. The one place where
// the INDI front end meets the apartment.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "driver/driver_snapshot.h"
#include "driver/focuser.h"
#include "errors/driver_error.h"
#include "platform/apartment.h"
#include "platform/apartment_calls.h"
#include "platform/call_limit.h"
#include "platform/wait_clock.h"

namespace kavrel::indi {

// What the apartment saw right after a call's work: the driver's state as
// it published it, and the controller's position where the work itself read
// one.
struct AfterWork {
  DriverSnapshot driver;
  std::optional<int32_t> positionRead;
};

class DriverCalls {
 public:
  using Urgency = ApartmentCalls::Urgency;
  // `value` holds what the apartment saw after the work whenever it
  // answered, with `error` set too when the work failed; with no value (the
  // deadline passed first, or the calls stopped) the work may still run, or
  // may have run, so nothing is known of the driver's state.
  using Outcome = CallOutcome<AfterWork>;
  // Work may record the position it read; it runs on the apartment, and
  // must capture only what outlives its run there (never the device itself).
  using Work = std::function<void(Focuser&, std::optional<int32_t>& positionRead)>;
  using Done = std::function<void(const Outcome&)>;
  // A new position the driver holds while a move runs.
  using Moved = std::function<void(int32_t position)>;

  // `device` runs answers on the device's thread and keeps each call's
  // deadline there; it must stay until Stop. The Focuser lives on the
  // apartment of `queue`; both must outlive this object. A call waits at
  // most `limit` from its arrival, by `clock`.
  DriverCalls(ApartmentQueue& queue, Focuser& focuser, CallerExecutor& device,
              WaitClock& clock = ApartmentCalls::SteadyClock(),
              std::chrono::microseconds limit = kCallLimit);
  // Stops, and waits for the apartment to let go of the motion watch.
  ~DriverCalls();
  DriverCalls(const DriverCalls&) = delete;
  DriverCalls& operator=(const DriverCalls&) = delete;

  // Now by the calls' clock: when a client's message arrived.
  std::chrono::microseconds Now() const { return m_Calls.Clock().Now(); }
  // `done` hears the outcome once, by `arrived` + the limit at the latest;
  // an urgent call (the abort) runs before every normal call still queued.
  void Call(std::chrono::microseconds arrived, Work work, Done done,
            Urgency urgency = Urgency::Normal);
  // `done` runs once the focuser has stopped moving, with the position read
  // from the controller after the stop (absolute controllers only); until
  // then `moved` hears each new position the driver holds (it reads one at
  // each poll of an absolute move when its options ask for it), never the
  // same one twice in a row.
  void WhenStopped(Done done, Moved moved = {});
  // `failed` hears, on the device's thread, every error that escaped the
  // driver's timers (a poll the controller did not answer), and a call's
  // work whose serial device failed while linked, after that call's `done`.
  // When the serial device itself failed the driver is unlinked first, as
  // nothing can reach the controller any more. Replaces the apartment's
  // error sink until this object goes.
  void OnDriverFailure(Done failed);
  // Any thread: runs `work` on the device's thread, unless stopped.
  void Relay(std::function<void()> work);
  // `began` runs on the device's thread as each Call is made, and the
  // function it returns once that call's `done` has run: the front end
  // counts the calls a client has in flight with it.
  using CallTracker = std::function<std::function<void()>()>;
  void TrackCalls(CallTracker began) { m_Tracker = std::move(began); }
  // Those waiting for the stop hear nothing more (an abort ends their move).
  void StopWatching();
  // Every call of this device still waiting, and everyone waiting for a
  // stop, hears "the server is stopping" at once; from now on none of its
  // work starts and nothing else reaches the device. Other groups' calls on
  // the queue go on.
  void Stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> m_Shared;
  ApartmentQueue& m_Queue;
  ApartmentCalls m_Calls;
  CallTracker m_Tracker;
};

// How often the motion watch looks at the driver's own motion state (no
// serial traffic: the driver polls the controller itself).
inline constexpr int32_t kMotionWatchIntervalMs = 100;

}  // namespace kavrel::indi
