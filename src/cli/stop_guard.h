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

#include "cli/interrupt_source.h"
#include "platform/platform_services.h"

namespace kavrel::cli {

// What the guarded ports did, for the command to tell the user afterwards.
struct StopRecord {
  // FQ went out on a guarded port, sent by the guard or by the driver.
  std::atomic<bool> stopSent{false};
};

struct StopGuard {
  bool stopOnOpen = false;
  // Stops before the port closes once this source has a request.
  const InterruptSource* interrupt = nullptr;
  std::shared_ptr<StopRecord> record;
  // Told the port's device context ("device /dev/ttyUSB0, given with
  // --device") as soon as the port is open, before any wait for a reply.
  std::function<void(const std::string& deviceContext)> onOpen;
};

class StopGuardServices : public PlatformServices {
 public:
  StopGuardServices(PlatformServices& inner, StopGuard guard) : m_Inner(inner), m_Guard(guard) {}

  Apartment& GetApartment() override { return m_Inner.GetApartment(); }
  std::unique_ptr<HelperSerial> CreateSerial() override;
  std::unique_ptr<HelperProfile> CreateProfile() override { return m_Inner.CreateProfile(); }
  SetupPresenter* GetSetupPresenter() override { return m_Inner.GetSetupPresenter(); }

 private:
  PlatformServices& m_Inner;
  StopGuard m_Guard;
};

}  // namespace kavrel::cli
