// How the INDI device calls the driver: work is posted to the Focuser's
// apartment and its outcome is posted back to the device's own thread, so the
// INDI stream is never held up by a serial transaction and an abort is read
// and acted on while a move runs. Every outcome carries a snapshot of the
// driver's state read on the apartment right after the work. The one place
// where the INDI front end meets the apartment: a shared, bounded caller can
// replace it without touching the device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "driver/driver_error.h"
#include "driver/focuser.h"
#include "platform/apartment.h"

namespace kavrel::indi {

struct DriverSnapshot {
  bool linked = false;
  bool absolute = false;
  bool moving = false;
  int32_t maxStep = 0;
  int32_t maxIncrement = 0;
  // The controller's position, where the work read it.
  std::optional<int32_t> position;
};

struct CallOutcome {
  std::optional<DriverError> error;
  DriverSnapshot snapshot;
};

class DriverCalls {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // Work may set the snapshot's position; it runs on the apartment.
  using Work = std::function<void(Focuser&, DriverSnapshot&)>;
  using Done = std::function<void(const CallOutcome&)>;

  // `toDevice` runs a function on the device's thread. The Focuser lives on
  // `apartment` and must outlive this object.
  DriverCalls(Apartment& apartment, Focuser& focuser, Post toDevice);
  // Waits for the apartment to let go of the motion watch.
  ~DriverCalls();
  DriverCalls(const DriverCalls&) = delete;
  DriverCalls& operator=(const DriverCalls&) = delete;

  void Call(Work work, Done done);
  // `done` runs once the focuser has stopped moving, with the position read
  // from the controller after the stop (absolute controllers only).
  void WhenStopped(Done done);
  // `failed` hears, on the device's thread, every error that escaped the
  // driver's timers (a poll the controller did not answer). When the serial
  // device itself failed the driver is unlinked first, as nothing can reach
  // the controller any more. Replaces the apartment's error sink until this
  // object goes.
  void OnDriverFailure(Done failed);
  // Those waiting for the stop hear nothing more (an abort ends their move).
  void StopWatching();
  // From now on no work starts and no outcome is delivered.
  void Close();

 private:
  struct Shared;
  std::shared_ptr<Shared> m_Shared;
};

// How often the motion watch looks at the driver's own motion state (no
// serial traffic: the driver polls the controller itself).
inline constexpr int32_t kMotionWatchIntervalMs = 100;

}  // namespace kavrel::indi
