// PlatformServices whose serial ports tell the motor to stop (FQ) where a
// command cannot rely on the driver to do it: as soon as the port opens, for
// kavrel halt, before anything waits for a reply from a controller that may
// never answer; and just before the port closes after an interrupt, because a
// link that was interrupted closes the port on its way out. A stop frame that
// fails is not reported here: whatever the command does next on the same port
// fails too and says why.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/forwarding_services.h"
#include "platform/posix/stop_signals.h"

namespace kavrel::cli {

// What the stopping ports did, for the command to tell the user afterwards.
struct StopRecord {
  // FQ went out on one of the ports, sent by these services or by the driver.
  std::atomic<bool> stopSent{false};
};

struct StoppingRules {
  bool stopOnOpen = false;
  // Stops before the port closes once this source has a request.
  const StopSignals* interrupt = nullptr;
  std::shared_ptr<StopRecord> record = nullptr;
  // Told the port's device context ("device /dev/ttyUSB0, given with
  // --device") as soon as the port is open, before any wait for a reply.
  std::function<void(const std::string& deviceContext)> onOpen = nullptr;
};

class StoppingServices : public ForwardingServices {
 public:
  StoppingServices(PlatformServices& inner, StoppingRules rules)
      : ForwardingServices(inner), m_Rules(rules) {}

  std::unique_ptr<HelperSerial> CreateSerial() override;

 private:
  StoppingRules m_Rules;
};

}  // namespace kavrel::cli
