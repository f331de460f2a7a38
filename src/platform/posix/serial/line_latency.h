// What the system adds to the time a frame takes on the serial line, and
// what can be lowered for our port:
// - a pseudo-terminal (the simulator) has no line at all: bytes arrive as
//   they are written, so no byte time applies;
// - a USB serial adapter collects received bytes until its latency timer
//   runs out (FTDI: 16 ms by default) before it hands them to the host. That
//   delays every reply, not what we send: transmitted bytes go out with the
//   next USB frame. The timer is lowered to 1 ms where the system lets us:
//   ASYNC_LOW_LATENCY through TIOCSSERIAL (ftdi_sio turns it into a 1 ms
//   latency timer), else the adapter's latency_timer in sysfs when it is
//   writable. Close puts back what was there.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrel {

bool IsPseudoTerminal(int descriptor);

class LineLatency {
 public:
  // Lowers the receive latency of the open port `descriptor` (device
  // `path`) where it can; returns what it did or found, for a trace.
  std::vector<std::string> Lower(int descriptor, const std::string& path);
  // Puts back what Lower changed, before the port closes.
  void Restore(int descriptor) noexcept;

 private:
  std::optional<int> m_SerialFlags;  // the flags before ASYNC_LOW_LATENCY
  std::string m_LatencyTimerFile;
  std::string m_LatencyTimerBefore;
};

}  // namespace kavrel
