// Moves and the abort. Every accepted move has an identity and turns its
// properties Busy at once, saying where it goes, then ends exactly once: Ok
// with the position the controller reports after the stop, Alert with the
// driver's error, or Idle when aborted or cut off by a disconnect. While an
// absolute move runs, each new position the driver reads at its polls goes
// out as a Busy update of ABS_FOCUS_POSITION. The abort is an urgent call:
// it runs before every call still queued, and it ends only the motions
// accepted before it; a move it overtook in the queue never starts, and a
// move accepted after it runs and reports on its own.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "errors/errors.h"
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

const char* Direction(bool outward) { return outward ? "outward" : "inward"; }

}  // namespace

void FocuserDevice::FocusMotion(bool outward) {
  m_Moves.outward = outward;
  PropertyVector* motion = Find(names::kFocusMotion);
  motion->Select(outward ? names::kFocusOutward : names::kFocusInward);
  motion->state = PropertyState::Ok;
  Publish(*motion);
}

void FocuserDevice::MoveAbsolute(ClientId client, double target) {
  PropertyVector& absolute = *Find(names::kAbsolutePosition);
  const std::optional<int32_t> steps = WholeSteps(target);
  if (!steps || *steps < 0 || *steps > m_Link.driver.maxStep) {
    Refuse(client, absolute,
           "Target " + FormatNumber(target) + " is outside 0 to " +
               std::to_string(m_Link.driver.maxStep) + " (Max Step); nothing was sent.");
    return;
  }
  StartMotion(
      client,
      {0, {names::kAbsolutePosition}, "Moving to " + std::to_string(*steps), "", std::nullopt},
      [target = *steps](Focuser& focuser, std::optional<int32_t>&) { focuser.Move(target); });
}

void FocuserDevice::MoveRelative(ClientId client, double steps) {
  const std::optional<int32_t> count =
      CountWithinMaxIncrement(client, names::kRelativePosition, steps, "A relative move", "steps",
                              "; FOCUS_MOTION gives the direction");
  if (!count) return;
  const std::string way = std::to_string(*count) + " steps " + Direction(m_Moves.outward);
  if (!m_Link.driver.absolute) {
    MoveBy(client, names::kRelativePosition, *count, "Moving " + way, "Moved " + way);
    return;
  }
  // The target counts from where the controller says the focuser is now.
  const int32_t signedSteps = m_Moves.outward ? *count : -*count;
  StartMotion(
      client,
      {0, {names::kRelativePosition, names::kAbsolutePosition}, "Moving " + way, "", *count},
      [signedSteps](Focuser& focuser, std::optional<int32_t>&) {
        const int64_t target = static_cast<int64_t>(focuser.position()) + signedSteps;
        if (target < 0 || target > focuser.MaxStep()) {
          throw errors::PositionOutOfRange();
        }
        focuser.Move(static_cast<int32_t>(target));
      });
}

void FocuserDevice::MoveTimed(ClientId client, double milliseconds) {
  const std::optional<int32_t> length = CountWithinMaxIncrement(
      client, names::kFocusTimer, milliseconds, "A timed move", "ms", ", one millisecond per step");
  if (!length) return;
  const std::string run = std::to_string(*length) + " ms " + Direction(m_Moves.outward);
  MoveBy(client, names::kFocusTimer, *length, "Running " + run, "Ran " + run);
}

std::optional<int32_t> FocuserDevice::CountWithinMaxIncrement(ClientId client, const char* property,
                                                              double asked, const char* move,
                                                              const char* unit, const char* note) {
  const std::optional<int32_t> count = WholeSteps(asked);
  if (!count || *count < 0 || *count > m_Link.driver.maxIncrement) {
    Refuse(client, *Find(property),
           std::string(move) + " of " + FormatNumber(asked) + " " + unit + " is outside 0 to " +
               std::to_string(m_Link.driver.maxIncrement) + " (Max Increment" + note +
               "); nothing was sent.");
    return std::nullopt;
  }
  return count;
}

void FocuserDevice::MoveBy(ClientId client, const char* property, int32_t count,
                           const std::string& starting, const std::string& done) {
  // On a timed controller one step is one millisecond of motor run.
  const int32_t signedSteps = m_Moves.outward ? count : -count;
  StartMotion(
      client, {0, {property}, starting, done, count},
      [signedSteps](Focuser& focuser, std::optional<int32_t>&) { focuser.Move(signedSteps); });
}

void FocuserDevice::StartMotion(ClientId client, Motion motion, DriverCalls::Work work) {
  PropertyVector& asked = *Find(motion.busy.front());
  if (m_Link.disconnecting) {
    Refuse(client, asked, "The focuser is disconnecting; nothing was sent.");
    return;
  }
  if (const Motion* live = LiveMotion()) {
    // A property that reports the running move stays Busy: Alert there
    // would tell every client that move had failed.
    const bool reportsIt =
        std::find(live->busy.begin(), live->busy.end(), asked.name) != live->busy.end();
    Refuse(client, asked,
           "A move is in progress (" + live->starting +
               "): wait for it to end, or abort it first; nothing was sent.",
           reportsIt);
    return;
  }
  if (motion.requested) asked.members[0].value = *motion.requested;
  motion.id = m_Moves.nextId++;
  const uint64_t id = motion.id;
  m_Moves.accepted.push_back(std::move(motion));
  for (const std::string& name : m_Moves.accepted.back().busy) {
    PropertyVector& property = *Find(name);
    property.state = PropertyState::Busy;
    Publish(property, m_Moves.accepted.back().starting);
  }
  m_Calls.Call(
      m_Arrived,
      [aborted = m_Moves.abortedForDriver, id, work = std::move(work)](
          Focuser& focuser, std::optional<int32_t>& positionRead) {
        // An abort that came after this move and ran before it ends it here,
        // unstarted: the abort is never lost behind the move it overtook.
        if (aborted->load() >= id) return;
        work(focuser, positionRead);
      },
      [this, id](const Outcome& outcome) { MotionStarted(id, outcome); });
}

FocuserDevice::Motion* FocuserDevice::LiveMotion() {
  if (m_Moves.accepted.empty() || m_Moves.accepted.back().id <= m_Moves.abortedThrough)
    return nullptr;
  return &m_Moves.accepted.back();
}

FocuserDevice::Motion* FocuserDevice::LiveMotion(uint64_t id) {
  Motion* live = LiveMotion();
  return live && live->id == id ? live : nullptr;
}

void FocuserDevice::MotionStarted(uint64_t id, const Outcome& outcome) {
  // An aborted motion is ended by its abort.
  if (!LiveMotion(id)) return;
  if (outcome.error) {
    EndMotion(id, PropertyState::Alert, "The move failed: " + Describe(outcome.error));
    if (!outcome.value) {
      m_Calls.WhenStopped([this](const Outcome& stopped) { LateStopped(stopped, LateWork::Move); });
    }
    return;
  }
  WatchMotion(id);
}

void FocuserDevice::LateStopped(const Outcome& outcome, LateWork work) {
  // A move begun since then reports its own end.
  if (!m_Moves.accepted.empty() || !outcome.value || !outcome.value->positionRead) return;
  const bool moved = *outcome.value->positionRead != m_Moves.position;
  ShowPosition(outcome);
  PropertyVector* absolute = Find(names::kAbsolutePosition);
  if (!absolute) return;
  const std::string where = std::to_string(m_Moves.position);
  if (work == LateWork::Halt) {
    Publish(*absolute, "The focuser has stopped at " + where + ".");
  } else {
    Publish(*absolute, moved ? "The focuser is at " + where +
                                   ": the controller answered late, and the move ran after all."
                             : "The focuser is still at " + where + ": the move did not run.");
  }
}

void FocuserDevice::WatchMotion(uint64_t id) {
  m_Calls.WhenStopped([this, id](const Outcome& stopped) { MotionStopped(id, stopped); },
                      [this, id](int32_t position) { MotionProgress(id, position); });
}

void FocuserDevice::MotionProgress(uint64_t id, int32_t position) {
  const Motion* motion = LiveMotion(id);
  if (!motion || position == m_Moves.position) return;
  const std::vector<std::string>& busy = motion->busy;
  if (std::find(busy.begin(), busy.end(), names::kAbsolutePosition) == busy.end()) return;
  PropertyVector* absolute = Find(names::kAbsolutePosition);
  if (!absolute) return;
  m_Moves.position = position;
  absolute->members[0].value = position;
  Publish(*absolute);
}

void FocuserDevice::MotionStopped(uint64_t id, const Outcome& outcome) {
  const Motion* motion = LiveMotion(id);
  if (!motion) return;
  ShowPosition(outcome);
  if (outcome.error) {
    EndMotion(id, PropertyState::Alert,
              (outcome.value ? "The move ended, but the position could not be read: "
                             : "The move was not watched to its end: ") +
                  Describe(outcome.error));
    return;
  }
  const bool positioned = outcome.value && outcome.value->positionRead;
  EndMotion(
      id, PropertyState::Ok,
      positioned || motion->done.empty() ? "At " + std::to_string(m_Moves.position) : motion->done);
}

void FocuserDevice::Abort() {
  PropertyVector& abort = *Find(names::kAbortMotion);
  abort.members[0].on = true;
  abort.state = PropertyState::Busy;
  Publish(abort, "Halting");
  // Every motion accepted so far is this abort's: a move of those still
  // queued never starts, one under way is halted and its watch ends here.
  const uint64_t covered = m_Moves.nextId - 1;
  m_Moves.abortedThrough = covered;
  m_Moves.abortedForDriver->store(covered);
  m_Calls.StopWatching();
  m_Calls.Call(
      m_Arrived,
      [](Focuser& focuser, std::optional<int32_t>& positionRead) {
        focuser.Halt();
        if (focuser.Absolute()) positionRead = focuser.position();
      },
      [this, covered](const Outcome& outcome) { AbortDone(covered, outcome); },
      DriverCalls::Urgency::Urgent);
}

void FocuserDevice::AbortDone(uint64_t covered, const Outcome& outcome) {
  PropertyVector* abort = Find(names::kAbortMotion);
  if (!abort) return;  // disconnected meanwhile
  // A move accepted after this abort holds the position's property: the
  // position it reports is its own.
  const bool newerMotion = !m_Moves.accepted.empty() && m_Moves.accepted.back().id > covered;
  const int32_t shownBefore = m_Moves.position;
  if (!newerMotion) ShowPosition(outcome);
  abort->members[0].on = false;
  abort->state = outcome.error ? PropertyState::Alert : PropertyState::Ok;
  // Without an answer the halt is still under way or still to go out (an
  // urgent call runs even past its deadline): say so, and show where the
  // focuser stops.
  const std::string failed = outcome.value ? "The halt failed: " : "The halt is not confirmed: ";
  if (outcome.error && !outcome.value) {
    m_Calls.WhenStopped([this](const Outcome& stopped) { LateStopped(stopped, LateWork::Halt); });
  }
  const std::string where = outcome.value && outcome.value->positionRead
                                ? " at position " + std::to_string(*outcome.value->positionRead)
                                : "";
  bool ended = false;
  while (!m_Moves.accepted.empty() && m_Moves.accepted.front().id <= covered) {
    ended = true;
    EndMotion(m_Moves.accepted.front().id,
              outcome.error ? PropertyState::Alert : PropertyState::Idle,
              outcome.error ? "Abort: " + Describe(outcome.error) : "Move aborted" + where + ".");
  }
  // A halt with no move of ours (another program's, or none) may still
  // have stopped the focuser somewhere new.
  if (!ended && !newerMotion && m_Moves.position != shownBefore) {
    if (PropertyVector* absolute = Find(names::kAbsolutePosition)) Publish(*absolute);
  }
  Publish(*abort, outcome.error ? failed + Describe(outcome.error)
                  : ended       ? "Move aborted" + where + "."
                                : "Halted" + where + ".");
}

void FocuserDevice::EndMotion(uint64_t id, PropertyState state, const std::string& message) {
  const auto found = std::find_if(m_Moves.accepted.begin(), m_Moves.accepted.end(),
                                  [id](const Motion& motion) { return motion.id == id; });
  if (found == m_Moves.accepted.end()) return;
  const Motion motion = *found;
  m_Moves.accepted.erase(found);
  for (const std::string& name : motion.busy) {
    const bool reportedByNewer =
        std::any_of(m_Moves.accepted.begin(), m_Moves.accepted.end(), [&](const Motion& other) {
          return other.id > id &&
                 std::find(other.busy.begin(), other.busy.end(), name) != other.busy.end();
        });
    PropertyVector* property = Find(name);
    if (!property || reportedByNewer) continue;
    property->state = state;
    Publish(*property, message);
  }
}

void FocuserDevice::EndEveryMotion(PropertyState state, const std::string& message) {
  while (!m_Moves.accepted.empty()) EndMotion(m_Moves.accepted.front().id, state, message);
}

void FocuserDevice::ShowPosition(const Outcome& outcome) {
  if (!outcome.value || !outcome.value->positionRead) return;
  m_Moves.position = *outcome.value->positionRead;
  if (PropertyVector* absolute = Find(names::kAbsolutePosition)) {
    absolute->members[0].value = m_Moves.position;
  }
}

}  // namespace kavrel::indi
