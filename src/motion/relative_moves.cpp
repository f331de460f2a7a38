// Timed moves for controllers without position feedback: F+ or F- for one
// millisecond per step, ended by FQ from the pulse timer. What counts is the
// run time at the controller: from the last byte of F+/F- reaching it to the
// last byte of FQ reaching it, at whatever speed the line runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "driver/focuser.h"
#include "errors/errors.h"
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
  StartPulse(command);
}

void Focuser::StartRelativeBacklash(int32_t steps) {
  const double length = std::fabs(std::fabs(static_cast<double>(steps)) + m_Settings.backlashSteps);
  m_PulseTimer->Interval(ToInt32Checked(length, "the backlash pulse length"));
  m_BacklashPending = true;
  StartPulse(m_BacklashOutward ? commands::kMoveOut : commands::kMoveIn);
}

void Focuser::StartPulse(std::string_view runCommand) {
  SendCommand(std::string(runCommand), false);
  Apartment& apartment = m_Services.GetApartment();
  const auto stopFrame = std::chrono::ceil<std::chrono::microseconds>(
      m_Serial->ByteTime() *
      static_cast<std::chrono::nanoseconds::rep>(commands::Frame(commands::kStop).size()));
  const auto arrival = [&] { return std::max(apartment.Now(), m_TransmitLine.LastByteThrough()); };
  // Armed before the wait, so that a port failing in it still gets its FQ.
  m_PulseTimer->EnableCountingFrom(arrival() - stopFrame);
  m_Serial->Drain();
  m_PulseTimer->EnableCountingFrom(arrival() - stopFrame);
  const std::chrono::milliseconds length(m_PulseTimer->Interval());
  if (length < stopFrame) {
    char remark[200];
    std::snprintf(remark, sizeof remark,
                  "a %d ms pulse is shorter than the %.1f ms an FQ frame takes on this line; "
                  "the motor runs for %.1f ms, the shortest pulse the line allows",
                  m_PulseTimer->Interval(), stopFrame.count() / 1000.0, stopFrame.count() / 1000.0);
    m_Serial->Note(remark);
  }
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
