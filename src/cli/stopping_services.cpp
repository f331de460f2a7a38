#include "cli/stopping_services.h"

#include "platform/forwarding_serial.h"
#include "protocol/commands.h"

namespace kavrel::cli {
namespace {

class StoppingSerial : public ForwardingSerial {
 public:
  StoppingSerial(std::unique_ptr<HelperSerial> inner, StoppingRules rules)
      : ForwardingSerial(std::move(inner)), m_Rules(rules) {}

  void Connected(bool connected) override {
    const bool wasOpen = Inner().Connected();
    if (!connected && wasOpen && m_Rules.interrupt && m_Rules.interrupt->Requested()) Stop();
    Inner().Connected(connected);
    if (connected && !wasOpen) {
      if (m_Rules.onOpen) m_Rules.onOpen(Inner().DeviceContext());
      if (m_Rules.stopOnOpen) Stop();
    }
  }
  using ForwardingSerial::Connected;
  void Transmit(const std::string& text) override {
    m_LastFrame = text;
    Inner().Transmit(text);
    if (m_Rules.record && text == commands::Frame(commands::kStop)) m_Rules.record->stopSent = true;
  }

 private:
  void Stop() {
    const std::string stop = commands::Frame(commands::kStop);
    if (m_LastFrame == stop) return;  // the driver has just stopped it
    try {
      Transmit(stop);
    } catch (...) {
      // Reported by what the command does next on this port.
    }
  }

  StoppingRules m_Rules;
  std::string m_LastFrame;
};

}  // namespace

std::unique_ptr<HelperSerial> StoppingServices::CreateSerial() {
  return std::make_unique<StoppingSerial>(Inner().CreateSerial(), m_Rules);
}

}  // namespace kavrel::cli
