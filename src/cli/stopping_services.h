// PlatformServices whose serial ports tell the motor to stop (FQ) where a
// command cannot rely on the driver to do it: as soon as the port opens, for
// kavrel halt, before anything waits for a reply from a controller that may
// never answer; and just before the port closes after an interrupt, because a
// link that was interrupted closes the port on its way out. A stop frame that
// fails is not reported here: whatever the command does next on the same port
// fails too and says why.
#pragma once

#include <memory>

#include "cli/interrupt_source.h"
#include "platform/forwarding_services.h"

namespace kavrel::cli {

struct StoppingRules {
  bool stopOnOpen = false;
  // Stops before the port closes once this source has a request.
  const InterruptSource* interrupt = nullptr;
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
