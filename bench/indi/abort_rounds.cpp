#include "abort_rounds.h"

#include <utility>

namespace kavrel::bench {

using e2e::Is;
using e2e::Of;

AbortRounds::AbortRounds(e2e::RecordedController& controller, std::string device,
                         std::chrono::seconds heard)
    : m_Controller(controller), m_Device(std::move(device)), m_Heard(heard) {}

bool AbortRounds::Link(e2e::IndiClient& mover) const {
  mover.Send(e2e::GetProperties());
  mover.Send(e2e::Connect(true, m_Device));
  return mover
      .WaitFor(Of(m_Device, Is("defNumberVector", "ABS_FOCUS_POSITION")), std::chrono::seconds(30))
      .has_value();
}

std::optional<double> AbortRounds::Once(e2e::IndiClient& mover, int port) {
  mover.Send(e2e::MoveTo(m_Outward ? 39000 : 1000, m_Device));
  m_Outward = !m_Outward;
  // Under way once a position on the way was told after the first Busy.
  const auto busy = Of(m_Device, Is("setNumberVector", "ABS_FOCUS_POSITION", "Busy"));
  if (!mover.WaitFor(busy, m_Heard) || !mover.WaitFor(busy, m_Heard)) return std::nullopt;
  e2e::IndiClient aborter(port);
  aborter.Send("<getProperties version='1.7' device='" + m_Device + "'/>\n");
  if (!aborter.WaitFor(Is("defSwitchVector", "FOCUS_ABORT_MOTION"), m_Heard)) return std::nullopt;
  const std::size_t mark = m_Controller.Received();
  const auto sent = std::chrono::steady_clock::now();
  aborter.Send(e2e::Abort(m_Device));
  const auto halted = m_Controller.WaitFor(":FQ#", mark, m_Heard);
  const auto ended = aborter.WaitFor(e2e::Ends("ABS_FOCUS_POSITION"), m_Heard);
  const bool heardOk =
      aborter.WaitFor(Is("setSwitchVector", "FOCUS_ABORT_MOTION", "Ok"), m_Heard).has_value();
  // The mover's own view catches up before the next move.
  mover.WaitFor(Of(m_Device, e2e::Ends("ABS_FOCUS_POSITION")), m_Heard);
  if (!halted || !ended || *ended->Attribute("state") != "Idle" || !heardOk) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*halted - sent).count();
}

}  // namespace kavrel::bench
