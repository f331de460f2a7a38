// Moves and the abort. Every accepted move turns its properties Busy at once,
// then ends exactly once: Ok with the position the controller reports after
// the stop, Alert with the driver's error, or Idle when aborted or cut off by
// a disconnect. While an absolute move runs, each new position the driver
// reads at its polls goes out as a Busy update of ABS_FOCUS_POSITION. The
// abort is an urgent call: it runs before every call still queued.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "driver/errors.h"
#include "indi/focuser_device.h"
#include "indi/standard_names.h"

namespace kavrel::indi {
namespace {

// Rounds to the nearest whole step; nullopt when outside 32 bits.
std::optional<int32_t> WholeSteps(double value) {
  const double rounded = std::nearbyint(value);
  if (rounded < std::numeric_limits<int32_t>::min() ||
      rounded > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(rounded);
}

}  // namespace

void FocuserDevice::MoveAbsolute(double target) {
  PropertyVector& absolute = *Find(names::kAbsolutePosition);
  const std::optional<int32_t> steps = WholeSteps(target);
  if (!steps || *steps < 0 || *steps > m_Snapshot.maxStep) {
    absolute.state = PropertyState::Alert;
    Publish(absolute, "Target " + FormatNumber(target) + " is outside 0 to " +
                          std::to_string(m_Snapshot.maxStep) + " (Max Step); nothing was sent.");
    return;
  }
  StartMotion({names::kAbsolutePosition},
              [target = *steps](Focuser& focuser, DriverSnapshot&) { focuser.Move(target); });
}

void FocuserDevice::MoveRelative(double steps) {
  PropertyVector& relative = *Find(names::kRelativePosition);
  const std::optional<int32_t> count = WholeSteps(steps);
  if (!count || *count < 0 || *count > m_Snapshot.maxIncrement) {
    relative.state = PropertyState::Alert;
    Publish(relative, "A relative move of " + FormatNumber(steps) + " steps is outside 0 to " +
                          std::to_string(m_Snapshot.maxIncrement) +
                          " (Max Increment; FOCUS_MOTION gives the direction); nothing was sent.");
    return;
  }
  relative.members[0].value = *count;
  const int32_t signedSteps = m_Outward ? *count : -*count;
  if (m_Snapshot.absolute) {
    // The target counts from where the controller says the focuser is now.
    StartMotion({names::kRelativePosition, names::kAbsolutePosition},
                [signedSteps](Focuser& focuser, DriverSnapshot&) {
                  const int64_t target = static_cast<int64_t>(focuser.position()) + signedSteps;
                  if (target < 0 || target > focuser.MaxStep()) {
                    throw errors::PositionOutOfRange();
                  }
                  focuser.Move(static_cast<int32_t>(target));
                });
  } else {
    StartMotion({names::kRelativePosition},
                [signedSteps](Focuser& focuser, DriverSnapshot&) { focuser.Move(signedSteps); });
  }
}

void FocuserDevice::MoveTimed(double milliseconds) {
  PropertyVector& timer = *Find(names::kFocusTimer);
  const std::optional<int32_t> length = WholeSteps(milliseconds);
  if (!length || *length < 0 || *length > m_Snapshot.maxIncrement) {
    timer.state = PropertyState::Alert;
    Publish(timer, "A timed move of " + FormatNumber(milliseconds) + " ms is outside 0 to " +
                       std::to_string(m_Snapshot.maxIncrement) +
                       " (Max Increment, one millisecond per step); nothing was sent.");
    return;
  }
  timer.members[0].value = *length;
  // One step is one millisecond of motor run on a timed controller.
  const int32_t signedSteps = m_Outward ? *length : -*length;
  StartMotion({names::kFocusTimer},
              [signedSteps](Focuser& focuser, DriverSnapshot&) { focuser.Move(signedSteps); });
}

void FocuserDevice::StartMotion(std::vector<std::string> busy, DriverCalls::Work work) {
  if (m_Motion) {
    PropertyVector& refused = *Find(busy.front());
    Publish(refused, "A move is in progress: wait for it to end, or abort it first.");
    return;
  }
  const uint64_t id = m_NextMotionId++;
  m_Motion = Motion{id, std::move(busy)};
  for (const std::string& name : m_Motion->busy) {
    PropertyVector& property = *Find(name);
    property.state = PropertyState::Busy;
    Publish(property);
  }
  m_Calls.Call(m_Arrived, std::move(work),
               [this, id](const CallOutcome& outcome) { MotionStarted(id, outcome); });
}

void FocuserDevice::MotionStarted(uint64_t id, const CallOutcome& outcome) {
  if (!m_Motion || m_Motion->id != id) return;
  if (outcome.error) {
    EndMotion(PropertyState::Alert, "The move failed: " + Describe(*outcome.error));
    if (!outcome.snapshot) {
      m_Calls.WhenStopped(
          [this](const CallOutcome& stopped) { LateStopped(stopped, LateWork::Move); });
    }
    return;
  }
  WatchMotion(id);
}

void FocuserDevice::LateStopped(const CallOutcome& outcome, LateWork work) {
  // A move begun since then reports its own end.
  if (m_Motion || !outcome.snapshot || !outcome.snapshot->position) return;
  const bool moved = *outcome.snapshot->position != m_Position;
  ShowPosition(outcome.snapshot);
  PropertyVector* absolute = Find(names::kAbsolutePosition);
  if (!absolute) return;
  const std::string where = std::to_string(m_Position);
  if (work == LateWork::Halt) {
    Publish(*absolute, "The focuser has stopped at " + where + ".");
  } else {
    Publish(*absolute, moved ? "The focuser is at " + where +
                                   ": the controller answered late, and the move ran after all."
                             : "The focuser is still at " + where + ": the move did not run.");
  }
}

void FocuserDevice::WatchMotion(uint64_t id) {
  m_Calls.WhenStopped([this, id](const CallOutcome& stopped) { MotionStopped(id, stopped); },
                      [this, id](int32_t position) { MotionProgress(id, position); });
}

void FocuserDevice::MotionProgress(uint64_t id, int32_t position) {
  if (!m_Motion || m_Motion->id != id || position == m_Position) return;
  const std::vector<std::string>& busy = m_Motion->busy;
  if (std::find(busy.begin(), busy.end(), names::kAbsolutePosition) == busy.end()) return;
  PropertyVector* absolute = Find(names::kAbsolutePosition);
  if (!absolute) return;
  m_Position = position;
  absolute->members[0].value = position;
  Publish(*absolute);
}

void FocuserDevice::MotionStopped(uint64_t id, const CallOutcome& outcome) {
  if (!m_Motion || m_Motion->id != id) return;
  ShowPosition(outcome.snapshot);
  if (outcome.error) {
    EndMotion(PropertyState::Alert,
              (outcome.snapshot ? "The move ended, but the position could not be read: "
                                : "The move was not watched to its end: ") +
                  Describe(*outcome.error));
    return;
  }
  EndMotion(PropertyState::Ok, "");
}

void FocuserDevice::Abort() {
  PropertyVector& abort = *Find(names::kAbortMotion);
  abort.members[0].on = true;
  abort.state = PropertyState::Busy;
  Publish(abort);
  // The abort ends the move and reads the position itself.
  if (m_Motion) m_Calls.StopWatching();
  m_Calls.Call(
      m_Arrived,
      [](Focuser& focuser, DriverSnapshot& snapshot) {
        focuser.Halt();
        if (focuser.Absolute()) snapshot.position = focuser.position();
      },
      [this](const CallOutcome& outcome) { AbortDone(outcome); }, DriverCalls::Urgency::Urgent);
}

void FocuserDevice::AbortDone(const CallOutcome& outcome) {
  PropertyVector* abort = Find(names::kAbortMotion);
  if (!abort) return;  // disconnected meanwhile
  ShowPosition(outcome.snapshot);
  abort->members[0].on = false;
  abort->state = outcome.error ? PropertyState::Alert : PropertyState::Ok;
  // Without an answer the halt is still under way or still to go out (an
  // urgent call runs even past its deadline): say so, and show where the
  // focuser stops.
  const std::string failed = outcome.snapshot ? "The halt failed: " : "The halt is not confirmed: ";
  if (outcome.error && !outcome.snapshot) {
    m_Calls.WhenStopped(
        [this](const CallOutcome& stopped) { LateStopped(stopped, LateWork::Halt); });
  }
  const std::string where = outcome.snapshot && outcome.snapshot->position
                                ? " at position " + std::to_string(*outcome.snapshot->position)
                                : "";
  if (m_Motion) {
    EndMotion(outcome.error ? PropertyState::Alert : PropertyState::Idle,
              outcome.error ? "Abort: " + Describe(*outcome.error) : "Move aborted" + where + ".");
  } else {
    PropertyVector* absolute = Find(names::kAbsolutePosition);
    if (absolute && outcome.snapshot && outcome.snapshot->position) Publish(*absolute);
  }
  Publish(*abort, outcome.error ? failed + Describe(*outcome.error) : "");
}

void FocuserDevice::EndMotion(PropertyState state, const std::string& message) {
  const Motion motion = *m_Motion;
  m_Motion.reset();
  for (const std::string& name : motion.busy) {
    PropertyVector* property = Find(name);
    if (!property) continue;
    property->state = state;
    Publish(*property, name == motion.busy.front() ? message : "");
  }
}

void FocuserDevice::ShowPosition(const std::optional<DriverSnapshot>& snapshot) {
  if (!snapshot || !snapshot->position) return;
  m_Position = *snapshot->position;
  if (PropertyVector* absolute = Find(names::kAbsolutePosition)) {
    absolute->members[0].value = m_Position;
  }
}

}  // namespace kavrel::indi
