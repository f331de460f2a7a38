// The moving parts behind a simulated controller: the focuser's position, a
// stepper motor that drives it at a step rate, the lost motion of the gears
// between them, the end stops (at 0, or below, and at the max travel), and the braking delay
// after the motor stops. Time moves only forward, through AdvanceTo; every
// other call acts at the time reached last.
//
// Assumptions of this model (the protocol says nothing about mechanics):
// - the motor starts, stops and reverses at once, without ramps;
// - a run towards a target is open loop: the motor makes as many steps as
//   the reported position differs from the target, so after a reversal the
//   focuser stops short by the lost motion still to be taken up;
// - at power-up the gears are engaged for outward motion;
// - the end stops act on the focuser: a run stops the moment the focuser
//   reaches one, and a run towards an end stop the focuser sits on does
//   not start;
// - braking follows every stop of a run started with braking, whether it
//   reached its target, hit an end stop or was stopped.
#pragma once

#include <chrono>
#include <cstdint>

namespace kavrel {

class FocuserMechanics {
 public:
  // The end stops sit at inwardStop (0 or below) and maxTravel.
  FocuserMechanics(int32_t position, int32_t inwardStop, int32_t maxTravel, int32_t backlash,
                   std::chrono::microseconds now);

  // Moves the motor on to `now`; an earlier time is ignored.
  void AdvanceTo(std::chrono::microseconds now);
  std::chrono::microseconds Now() const { return m_Now; }

  // Runs towards `target` (clamped by the end stops), replacing any run.
  void RunTowards(int32_t target, bool brakeAfterwards);
  // Runs outward (direction > 0) or inward until Stop or an end stop.
  void RunContinuously(int direction);
  // Stops a run; braking follows when the run asked for it.
  void Stop();

  void StepsPerSecond(int32_t stepsPerSecond);
  void BrakingDelay(std::chrono::milliseconds delay);
  // Redefines the position without moving; clamped to the end stops.
  void Position(int32_t position);

  int32_t Position() const { return static_cast<int32_t>(m_Position); }
  bool MotorRunning() const { return m_Direction != 0; }
  // Neither running nor braking.
  bool Stopped() const { return m_Direction == 0 && m_Now >= m_BrakedAt; }

 private:
  static constexpr int64_t kUnlimitedSteps = INT64_MAX;
  static constexpr int64_t kStepUnits = 1'000'000;  // step-microseconds per step per second

  void Start(int direction, int64_t steps, bool brakeAfterwards);
  void EndRun();
  // Motor steps the current run can still make before its target or an end stop.
  int64_t StepsAvailable() const;
  void MakeSteps(int64_t steps);

  int64_t m_Position = 0;
  int64_t m_InwardStop = 0;
  int64_t m_MaxTravel = 0;
  int64_t m_Backlash = 0;
  // Lost motion still to take up before an outward step moves the focuser:
  // 0 when engaged outward, m_Backlash when engaged inward.
  int64_t m_Slack = 0;
  std::chrono::microseconds m_Now{0};

  int m_Direction = 0;
  int64_t m_StepsLeft = 0;
  // Progress towards the next step, in step-microseconds per second.
  int64_t m_Progress = 0;
  bool m_BrakeAfterwards = true;
  int64_t m_StepsPerSecond = 1;
  std::chrono::microseconds m_BrakingDelay{0};
  std::chrono::microseconds m_BrakedAt{0};
};

}  // namespace kavrel
