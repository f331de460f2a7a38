// What absolute and timed moves share: the motion state as the timers show
// it, position, speed selection and Halt.
#include <limits>

#include "driver/focuser.h"
#include "errors/errors.h"
#include "motion/motion_intervals.h"
#include "protocol/commands.h"
#include "settings/settings.h"

namespace kavrel {

bool Focuser::IsMoving() const {
  const bool pulse = m_PulseTimer->Enabled();
  const bool pause = m_BacklashIntermediateDelay->Enabled();
  const bool absolute = m_AbsTimer->Enabled();
  const bool nudge = m_NudgeTimer->Enabled();
  return pulse || pause || absolute || nudge;
}

int32_t Focuser::position() {
  if (!m_Absolute) throw errors::NotImplemented(errors::kPositionMember);
  // During motion the stored value is returned: no traffic between the polls.
  if (!IsMoving()) {
    m_Position = QueryPosition();
    Publish();
  }
  return m_Position;
}

void Focuser::SelectSpeed(const std::string& speedName) {
  std::string_view command = commands::kSpeedFast;
  if (speedName == settings::kSlow) {
    command = commands::kSpeedSlow;
  } else if (speedName == settings::kMedium) {
    command = commands::kSpeedMedium;
  }
  SendCommand(std::string(command), false);
}

int32_t Focuser::AbsValue(int32_t value) {
  if (value == std::numeric_limits<int32_t>::min()) throw errors::Overflow("the absolute value");
  return value < 0 ? -value : value;
}

void Focuser::Arm(HelperTimer& timer, int32_t interval) {
  timer.Interval(interval);
  timer.Enabled(true);
}

bool Focuser::DisarmWhenUnlinked(HelperTimer& timer) {
  if (m_Linked) return false;
  timer.Enabled(false);
  return true;
}

void Focuser::Halt() {
  const PublishOnReturn publish(*this);
  if (!Link()) return;
  StopMotion();
}

void Focuser::StopMotion() {
  m_PulseTimer->Enabled(false);
  m_BacklashIntermediateDelay->Enabled(false);
  m_AbsTimer->Enabled(false);
  m_NudgeTimer->Enabled(false);
  m_BacklashPending = false;
  SendCommand(std::string(commands::kStop), false);
}

void Focuser::Move(int32_t NewPosition) {
  const PublishOnReturn publish(*this);
  if (m_Absolute) {
    MoveAbsolute(NewPosition);
  } else {
    MoveRelative(NewPosition);
  }
}

// The second leg of a backlash move, after the pause.
void Focuser::m_BacklashIntermediateDelay_Tick() {
  if (DisarmWhenUnlinked(*m_BacklashIntermediateDelay)) return;
  if (m_Absolute) {
    SelectSpeed(m_BacklashOutward ? m_Settings.moveInSpeed : m_Settings.moveOutSpeed);
    SendTarget(m_Target);
    SendCommand(std::string(commands::kGo), false);
    Arm(*m_AbsTimer, motion::kPollInterval);
  } else {
    // Runs back at the first leg's speed.
    m_PulseTimer->Interval(AbsValue(m_Settings.backlashSteps));
    std::string_view command;
    if (m_BacklashOutward) {
      SelectSpeed(m_Settings.moveOutSpeed);
      command = commands::kMoveIn;
    } else {
      SelectSpeed(m_Settings.moveInSpeed);
      command = commands::kMoveOut;
    }
    StartPulse(command);
  }
  m_BacklashIntermediateDelay->Enabled(false);
}

}  // namespace kavrel
