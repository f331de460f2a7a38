#include "simulator/focuser_mechanics.h"

#include <algorithm>

namespace kavrel {

FocuserMechanics::FocuserMechanics(int32_t position, int32_t inwardStop, int32_t maxTravel,
                                   int32_t backlash, std::chrono::microseconds now)
    : m_InwardStop(std::min(inwardStop, 0)),
      m_MaxTravel(std::max(maxTravel, 0)),
      m_Backlash(std::max(backlash, 0)),
      m_Now(now) {
  m_Position = std::clamp<int64_t>(position, m_InwardStop, m_MaxTravel);
  m_BrakedAt = now;
}

void FocuserMechanics::AdvanceTo(std::chrono::microseconds now) {
  if (now <= m_Now) return;
  if (m_Direction == 0) {
    m_Now = now;
    return;
  }
  const int64_t available = StepsAvailable();
  // Microseconds until the last available step is made, rounded up.
  const int64_t untilEnd =
      (available * kStepUnits - m_Progress + m_StepsPerSecond - 1) / m_StepsPerSecond;
  const int64_t elapsed = (now - m_Now).count();
  if (elapsed >= untilEnd) {
    MakeSteps(available);
    m_Now += std::chrono::microseconds(untilEnd);
    EndRun();
    m_Now = now;
    return;
  }
  const int64_t progress = m_Progress + elapsed * m_StepsPerSecond;
  MakeSteps(progress / kStepUnits);
  m_Progress = progress % kStepUnits;
  m_Now = now;
}

void FocuserMechanics::RunTowards(int32_t target, bool brakeAfterwards) {
  const int64_t clamped = std::clamp<int64_t>(target, m_InwardStop, m_MaxTravel);
  const int64_t distance = clamped - m_Position;
  if (distance == 0) {
    // Already there: a run in progress ends here as if stopped.
    Stop();
    return;
  }
  Start(distance > 0 ? 1 : -1, distance > 0 ? distance : -distance, brakeAfterwards);
}

void FocuserMechanics::RunContinuously(int direction) {
  Start(direction > 0 ? 1 : -1, kUnlimitedSteps, true);
}

void FocuserMechanics::Stop() {
  if (m_Direction != 0) EndRun();
}

void FocuserMechanics::StepsPerSecond(int32_t stepsPerSecond) {
  m_StepsPerSecond = std::max<int64_t>(stepsPerSecond, 1);
}

void FocuserMechanics::BrakingDelay(std::chrono::milliseconds delay) {
  m_BrakingDelay = std::max(std::chrono::microseconds(delay), std::chrono::microseconds(0));
}

void FocuserMechanics::Position(int32_t position) {
  m_Position = std::clamp<int64_t>(position, m_InwardStop, m_MaxTravel);
}

void FocuserMechanics::Start(int direction, int64_t steps, bool brakeAfterwards) {
  const int previousDirection = m_Direction;
  m_Direction = direction;
  m_StepsLeft = steps;
  if (StepsAvailable() == 0) {
    // Blocked by an end stop: a run in progress ends as if stopped.
    m_Direction = previousDirection;
    Stop();
    return;
  }
  if (direction != previousDirection) m_Progress = 0;
  m_BrakeAfterwards = brakeAfterwards;
  m_BrakedAt = m_Now;
}

void FocuserMechanics::EndRun() {
  if (m_BrakeAfterwards) m_BrakedAt = m_Now + m_BrakingDelay;
  m_Direction = 0;
  m_Progress = 0;
}

int64_t FocuserMechanics::StepsAvailable() const {
  if (m_Direction > 0) {
    if (m_Position >= m_MaxTravel) return 0;
    return std::min(m_StepsLeft, m_Slack + (m_MaxTravel - m_Position));
  }
  if (m_Position <= m_InwardStop) return 0;
  return std::min(m_StepsLeft, (m_Backlash - m_Slack) + (m_Position - m_InwardStop));
}

void FocuserMechanics::MakeSteps(int64_t steps) {
  if (steps <= 0) return;
  if (m_StepsLeft != kUnlimitedSteps) m_StepsLeft -= steps;
  if (m_Direction > 0) {
    const int64_t takenUp = std::min(steps, m_Slack);
    m_Slack -= takenUp;
    m_Position += steps - takenUp;
  } else {
    const int64_t takenUp = std::min(steps, m_Backlash - m_Slack);
    m_Slack += takenUp;
    m_Position -= steps - takenUp;
  }
}

}  // namespace kavrel
