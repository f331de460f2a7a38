#include "cli/stop_guard.h"

#include "protocol/commands.h"

namespace kavrel::cli {
namespace {

class StopGuardSerial : public HelperSerial {
 public:
  StopGuardSerial(std::unique_ptr<HelperSerial> inner, StopGuard guard)
      : m_Inner(std::move(inner)), m_Guard(guard) {}

  bool Connected() const override { return m_Inner->Connected(); }
  void Connected(bool connected) override {
    const bool wasOpen = m_Inner->Connected();
    if (!connected && wasOpen && m_Guard.interrupt && m_Guard.interrupt->Requested()) Stop();
    m_Inner->Connected(connected);
    if (connected && !wasOpen && m_Guard.stopOnOpen) Stop();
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
  std::chrono::nanoseconds ByteTime() const override { return m_Inner->ByteTime(); }
  void Drain() override { m_Inner->Drain(); }
  void Note(const std::string& remark) override { m_Inner->Note(remark); }
  std::vector<std::string> TakeNotes() override { return m_Inner->TakeNotes(); }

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
  StopGuard m_Guard;
  std::string m_LastFrame;
};

}  // namespace

std::unique_ptr<HelperSerial> StopGuardServices::CreateSerial() {
  return std::make_unique<StopGuardSerial>(m_Inner.CreateSerial(), m_Guard);
}

}  // namespace kavrel::cli
