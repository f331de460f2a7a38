// The serial port on Windows: \\.\COMn opened exclusively, 9600 8N1 (the
// speed as set) without flow control, set up with SetCommState. A receive
// waits against one deadline across partial reads: it reads what has arrived
// (ClearCommError's count) or waits for one byte with the time left, since
// Wine's serial layer does not honour the "return what is there" timeouts.
// Bytes after the terminator stay for the next receive. Failures name the
// port and give the system's reason.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/helper_serial.h"

namespace kavrel::win32 {

class Win32Serial final : public HelperSerial {
 public:
  Win32Serial() = default;
  ~Win32Serial() override;
  Win32Serial(const Win32Serial&) = delete;
  Win32Serial& operator=(const Win32Serial&) = delete;

  bool Connected() const override;
  void Connected(bool connected) override;
  void Port(int16_t portNumber) override;
  void Speed(int32_t bitsPerSecond) override;
  void ReceiveTimeout(int32_t seconds) override;
  void ClearBuffers() override;
  void Transmit(const std::string& text) override;
  std::string ReceiveTerminated(const std::string& terminator) override;
  // Ten bit times at the set speed.
  std::chrono::nanoseconds ByteTime() const override;
  // Nothing left to wait for: Transmit returns once FlushFileBuffers says
  // the bytes are out.
  void Drain() override {}

 private:
  void Open();
  void Close();
  void SetReadTimeout(DWORD milliseconds);
  DWORD BytesWaiting() const;
  std::string PortName() const;
  [[noreturn]] void Fail(const std::string& what, DWORD errorCode) const;
  void RequireOpen(const std::string& what) const;

  HANDLE m_Handle = INVALID_HANDLE_VALUE;
  int16_t m_Port = 1;
  int32_t m_Speed = 9600;
  int32_t m_ReceiveTimeout = 10;
  // Received after the last terminator handed out.
  std::string m_Received;
};

}  // namespace kavrel::win32
