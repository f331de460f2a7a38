#include "cli/stopping_services.h"

#include "protocol/commands.h"

namespace kavrel::cli {
namespace {

class StoppingSerial : public HelperSerial {
 public:
  StoppingSerial(std::unique_ptr<HelperSerial> inner, StoppingRules rules)
      : m_Inner(std::move(inner)), m_Rules(rules) {}

  bool Connected() const override { return m_Inner->Connected(); }
  void Connected(bool connected) override {
    const bool wasOpen = m_Inner->Connected();
    if (!connected && wasOpen && m_Rules.interrupt && m_Rules.interrupt->Requested()) Stop();
    m_Inner->Connected(connected);
    if (connected && !wasOpen && m_Rules.stopOnOpen) Stop();
  }
  void Port(int16_t portNumber) override { m_Inner->Port(portNumber); }
  void Speed(int32_t bitsPerSecond) override { m_Inner->Speed(bitsPerSecond); }
  void ReceiveTimeout(int32_t seconds) override { m_Inner->ReceiveTimeout(seconds); }
  void ClearBuffers() override { m_Inner->ClearBuffers(); }
  void Transmit(const std::string& text) override {
    m_LastFrame = text;
    m_Inner->Transmit(text);
  }
  std::string ReceiveTerminated(const std::string& terminator) override {
    return m_Inner->ReceiveTerminated(terminator);
  }
  std::string DeviceContext() const override { return m_Inner->DeviceContext(); }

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

  std::unique_ptr<HelperSerial> m_Inner;
  StoppingRules m_Rules;
  std::string m_LastFrame;
};

}  // namespace

std::unique_ptr<HelperSerial> StoppingServices::CreateSerial() {
  return std::make_unique<StoppingSerial>(Inner().CreateSerial(), m_Rules);
}

}  // namespace kavrel::cli
