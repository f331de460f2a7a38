// Timed moves for controllers without position feedback: F+ or F- for one
// millisecond per step, ended by FQ from the pulse timer.
#include <cmath>

#include "driver/errors.h"
#include "driver/focuser.h"
#include "motion/checked_arithmetic.h"
#include "motion/motion_intervals.h"
#include "protocol/commands.h"

namespace kavrel {

void Focuser::MoveRelative(int32_t steps) {
  if (!Link()) return;
  const int64_t largest = MaxIncrement();
  if (steps < -largest || steps > largest) throw errors::IncrementOutOfRange();
  if (steps == 0) return;
  std::string_view command;
  if (steps > 0) {
    SelectSpeed(m_Settings.moveOutSpeed);
    if (!m_Settings.finalOut && m_Settings.backlashSteps != 0 && m_Settings.backlashEnable) {
      m_BacklashOutward = true;
      StartRelativeBacklash(steps);
      return;
    }
    command = commands::kMoveOut;
  } else {
    SelectSpeed(m_Settings.moveInSpeed);
    if (m_Settings.finalOut && m_Settings.backlashSteps != 0 && m_Settings.backlashEnable) {
      m_BacklashOutward = false;
      StartRelativeBacklash(steps);
      return;
    }
    command = commands::kMoveIn;
  }
  m_PulseTimer->Interval(AbsValue(steps));
  SendCommand(std::string(command), false);
  m_PulseTimer->Enabled(true);
}

void Focuser::StartRelativeBacklash(int32_t steps) {
  const double length = std::fabs(std::fabs(static_cast<double>(steps)) + m_Settings.backlashSteps);
  m_PulseTimer->Interval(ToInt32Checked(length, "the backlash pulse length"));
  m_BacklashPending = true;
  SendCommand(std::string(m_BacklashOutward ? commands::kMoveOut : commands::kMoveIn), false);
  m_PulseTimer->Enabled(true);
}

void Focuser::m_PulseTimer_Tick() {
  if (DisarmWhenUnlinked(*m_PulseTimer)) return;
  m_KeepBuffers = true;
  SendCommand(std::string(commands::kStop), false);
  if (m_BacklashPending) {
    m_BacklashIntermediateDelay->Interval(motion::kBacklashPause);
    m_BacklashIntermediateDelay->Enabled(true);
  }
  m_BacklashPending = false;
  m_PulseTimer->Enabled(false);
}

}  // namespace kavrel
