// A HelperSerial that passes every member on to another port: the base of
// every serial decorator (tracing, stopping), which overrides only what it
// changes, so a member added to HelperSerial (the line's byte time, the
// drain) reaches the real port through all of them instead of falling back
// to a default in one that was never told about it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/helper_serial.h"

namespace kavrel {

class ForwardingSerial : public HelperSerial {
 public:
  explicit ForwardingSerial(std::unique_ptr<HelperSerial> inner) : m_Inner(std::move(inner)) {}

  bool Connected() const override { return m_Inner->Connected(); }
  void Connected(bool connected) override { m_Inner->Connected(connected); }
  void Port(int16_t portNumber) override { m_Inner->Port(portNumber); }
  void Speed(int32_t bitsPerSecond) override { m_Inner->Speed(bitsPerSecond); }
  void ReceiveTimeout(int32_t seconds) override { m_Inner->ReceiveTimeout(seconds); }
  void ClearBuffers() override { m_Inner->ClearBuffers(); }
  void Transmit(const std::string& text) override { m_Inner->Transmit(text); }
  std::string ReceiveTerminated(const std::string& terminator) override {
    return m_Inner->ReceiveTerminated(terminator);
  }
  std::chrono::nanoseconds ByteTime() const override { return m_Inner->ByteTime(); }
  void Drain() override { m_Inner->Drain(); }
  void Note(const std::string& remark) override { m_Inner->Note(remark); }
  std::vector<std::string> TakeNotes() override { return m_Inner->TakeNotes(); }
  std::string DeviceContext() const override { return m_Inner->DeviceContext(); }
  std::string OpenDevicePath() const override { return m_Inner->OpenDevicePath(); }

 protected:
  HelperSerial& Inner() { return *m_Inner; }
  const HelperSerial& Inner() const { return *m_Inner; }

 private:
  std::unique_ptr<HelperSerial> m_Inner;
};

}  // namespace kavrel
