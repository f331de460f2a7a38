// Absolute moves: SN + FG, polled with GI to a stop, with the backlash
// overshoot leg and the nudge corrections.
#include <cstdlib>

#include "driver/errors.h"
#include "driver/focuser.h"
#include "motion/checked_arithmetic.h"
#include "protocol/commands.h"

namespace kavrel {

namespace {

constexpr int32_t kPollInterval = 500;
constexpr int32_t kBacklashPause = 1000;

}  // namespace

void Focuser::SendTarget(int32_t target) {
  SendCommand(std::string(commands::kSetTarget) + DecimalToHex(target, 4), false);
}

void Focuser::SendNudgeCorrection() {
  SendCommand(std::string(m_NudgeWithBraking ? commands::kGo : commands::kNudge), false);
}

void Focuser::MoveAbsolute(int32_t target) {
  if (!Link()) return;
  if (target > MaxStep() || target < 0) throw errors::PositionOutOfRange();
  m_Position = position();
  if (target == m_Position) return;
  m_Target = target;
  if (target > m_Position) {
    SelectSpeed(m_MoveOutSpeed);
    if (BacklashSteps() != 0 && m_BacklashEnable && !m_FinalOut) {
      m_BacklashOutward = true;
      StartAbsoluteBacklash(target);
      return;
    }
  } else {
    SelectSpeed(m_MoveInSpeed);
    if (BacklashSteps() != 0 && m_BacklashEnable && m_FinalOut) {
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
  const double backlash = BacklashSteps();
  double overshoot = 0;
  if (m_BacklashOutward) {
    SelectSpeed(m_MoveOutSpeed);
    overshoot = static_cast<double>(target) + backlash;
  } else {
    SelectSpeed(m_MoveInSpeed);
    overshoot = static_cast<double>(target) - backlash;
  }
  SendTarget(ToInt32Checked(overshoot, "the backlash overshoot point"));
  SendCommand(std::string(commands::kGo), false);
  Arm(*m_AbsTimer, kPollInterval);
}

void Focuser::m_AbsTimer_Tick() {
  if (!m_Linked) {
    // The port is closed: end the motion instead of failing every tick.
    m_AbsTimer->Enabled(false);
    return;
  }
  m_KeepBuffers = true;
  if (SendCommand(std::string(commands::kGetMotion), true) != commands::kStoppedReply) {
    Arm(*m_AbsTimer, kPollInterval);
    return;
  }
  if (m_BacklashPending) {
    m_BacklashPending = false;
    Arm(*m_BacklashIntermediateDelay, kBacklashPause);
  } else if (m_NudgeEnable && m_NudgeMaxTrys > 0) {
    SendNudgeCorrection();
    m_NudgeTrysLeft = m_NudgeMaxTrys;
    Arm(*m_NudgeTimer, kPollInterval);
  }
  m_AbsTimer->Enabled(false);
}

void Focuser::m_NudgeTimer_Tick() {
  if (!m_Linked) {
    m_NudgeTimer->Enabled(false);
    return;
  }
  m_KeepBuffers = true;
  if (SendCommand(std::string(commands::kGetMotion), true) != commands::kStoppedReply) {
    Arm(*m_NudgeTimer, kPollInterval);
    return;
  }
  --m_NudgeTrysLeft;
  if (m_NudgeTrysLeft <= 0) {
    m_NudgeTimer->Enabled(false);
    return;
  }
  // Always the controller's position: the stored one is stale during motion.
  m_Position = QueryNumber(commands::kGetPosition);
  const int64_t distance = std::llabs(static_cast<int64_t>(m_Position) - m_Target);
  if (distance <= m_NudgeRange) {
    m_NudgeTimer->Enabled(false);
    return;
  }
  SendNudgeCorrection();
  Arm(*m_NudgeTimer, kPollInterval);
}

}  // namespace kavrel
