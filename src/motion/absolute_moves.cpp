// Absolute moves: SN + FG, polled with GI to a stop, with the backlash
// overshoot leg and the nudge corrections.
#include <cstdlib>
#include <optional>

#include "driver/focuser.h"
#include "errors/errors.h"
#include "motion/checked_arithmetic.h"
#include "motion/motion_intervals.h"
#include "protocol/commands.h"

namespace kavrel {

using motion::kBacklashPause;
using motion::kPollInterval;

void Focuser::SendTarget(int32_t target) {
  SendCommand(std::string(commands::kSetTarget) + DecimalToHex(target, 4), false);
}

void Focuser::SendNudgeCorrection() {
  SendCommand(std::string(m_Settings.nudgeWithBraking ? commands::kGo : commands::kNudge), false);
}

void Focuser::ReadLivePosition() {
  if (!m_Options.readPositionWhileMoving) return;
  if (const std::optional<int32_t> position = TryQueryPosition()) m_Position = *position;
}

void Focuser::MoveAbsolute(int32_t target) {
  if (!Link()) return;
  if (target > MaxStep() || target < 0) throw errors::PositionOutOfRange();
  m_Position = position();
  if (target == m_Position) return;
  m_Target = target;
  if (target > m_Position) {
    SelectSpeed(m_Settings.moveOutSpeed);
    if (m_Settings.backlashSteps != 0 && m_Settings.backlashEnable && !m_Settings.finalOut) {
      m_BacklashOutward = true;
      StartAbsoluteBacklash(target);
      return;
    }
  } else {
    SelectSpeed(m_Settings.moveInSpeed);
    if (m_Settings.backlashSteps != 0 && m_Settings.backlashEnable && m_Settings.finalOut) {
      m_BacklashOutward = false;
      StartAbsoluteBacklash(target);
      return;
    }
  }
  SendTarget(target);
  SendCommand(std::string(commands::kGo), false);
  Arm(*m_AbsTimer, kPollInterval);
}

void Focuser::StartAbsoluteBacklash(int32_t target) {
  m_Target = target;
  m_BacklashPending = true;
  const double backlash = m_Settings.backlashSteps;
  double overshoot = 0;
  if (m_BacklashOutward) {
    SelectSpeed(m_Settings.moveOutSpeed);
    overshoot = static_cast<double>(target) + backlash;
  } else {
    SelectSpeed(m_Settings.moveInSpeed);
    overshoot = static_cast<double>(target) - backlash;
  }
  SendTarget(ToInt32Checked(overshoot, "the backlash overshoot point"));
  SendCommand(std::string(commands::kGo), false);
  Arm(*m_AbsTimer, kPollInterval);
}

void Focuser::m_AbsTimer_Tick() {
  if (DisarmWhenUnlinked(*m_AbsTimer)) return;
  m_KeepBuffers = true;
  if (SendCommand(std::string(commands::kGetMotion), true) != commands::kStoppedReply) {
    ReadLivePosition();
    Arm(*m_AbsTimer, kPollInterval);
    return;
  }
  if (m_BacklashPending) {
    m_BacklashPending = false;
    Arm(*m_BacklashIntermediateDelay, kBacklashPause);
  } else if (m_Settings.nudgeEnable && m_Settings.nudgeMaxTrys > 0) {
    SendNudgeCorrection();
    m_NudgeTrysLeft = m_Settings.nudgeMaxTrys;
    Arm(*m_NudgeTimer, kPollInterval);
  }
  m_AbsTimer->Enabled(false);
}

void Focuser::m_NudgeTimer_Tick() {
  if (DisarmWhenUnlinked(*m_NudgeTimer)) return;
  m_KeepBuffers = true;
  if (SendCommand(std::string(commands::kGetMotion), true) != commands::kStoppedReply) {
    ReadLivePosition();
    Arm(*m_NudgeTimer, kPollInterval);
    return;
  }
  --m_NudgeTrysLeft;
  if (m_NudgeTrysLeft <= 0) {
    m_NudgeTimer->Enabled(false);
    return;
  }
  // Always the controller's position: the stored one is stale during motion.
  m_Position = QueryPosition();
  const int64_t distance = std::llabs(static_cast<int64_t>(m_Position) - m_Target);
  if (distance <= m_Settings.nudgeRange) {
    m_NudgeTimer->Enabled(false);
    return;
  }
  SendNudgeCorrection();
  Arm(*m_NudgeTimer, kPollInterval);
}

}  // namespace kavrel
