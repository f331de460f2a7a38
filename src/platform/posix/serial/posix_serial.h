// The controller's serial port on a POSIX terminal device: raw 8N1 at the set
// speed, no flow control, used exclusively (TIOCEXCL plus an advisory flock, so
// a second program is told the port is in use). Reads wait with poll against
// one deadline across partial reads; a device that goes away (a USB adapter
// unplugged) ends the wait with an error that says so and closes the port, so
// a later link opens it afresh. A new port number counts from the next open,
// a new speed at once, a new timeout from the next send or receive. A receive
// also ends at once, with an error, when the interrupt descriptor (an eventfd
// or pipe that a signal handler writes) becomes readable, so Ctrl-C never
// waits out the timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/helper_serial.h"
#include "platform/posix/serial/line_latency.h"

namespace kavrel {

// A device path to open and, for messages, how it was chosen.
struct SerialDevice {
  SerialDevice(std::string devicePath, std::string chosenBy = {})
      : path(std::move(devicePath)), origin(std::move(chosenBy)) {}
  std::string path;
  std::string origin;  // "given with --device", ...
};

class PosixSerial : public HelperSerial {
 public:
  // Turns a port number into the device to open (see DevicePathResolver).
  using DeviceResolver = std::function<SerialDevice(int16_t portNumber)>;

  explicit PosixSerial(DeviceResolver resolveDevice, int interruptDescriptor = -1);
  ~PosixSerial() override;
  PosixSerial(const PosixSerial&) = delete;
  PosixSerial& operator=(const PosixSerial&) = delete;

  bool Connected() const override;
  void Connected(bool connected) override;
  void Port(int16_t portNumber) override;
  // Refuses rates that termios cannot set.
  void Speed(int32_t bitsPerSecond) override;
  void ReceiveTimeout(int32_t seconds) override;
  void ClearBuffers() override;
  void Transmit(const std::string& text) override;
  std::string ReceiveTerminated(const std::string& terminator) override;
  std::string DeviceContext() const override;
  // Ten bit times at the set speed; zero on a pseudo-terminal, which
  // carries bytes as they are written.
  std::chrono::nanoseconds ByteTime() const override;
  // Waits until the output queue is empty (TIOCOUTQ), at most as long as the
  // line needs for what is queued plus the send timeout, then for the
  // transmitter itself (tcdrain).
  void Drain() override;
  std::vector<std::string> TakeNotes() override;
  std::string OpenDevicePath() const override { return Connected() ? m_DevicePath : ""; }

  // The device of the open port, or of the last one opened.
  const std::string& DevicePath() const { return m_DevicePath; }

 private:
  void Open();
  void Close() noexcept;
  void ApplySettings();
  void RequireOpen(const char* operation) const;
  // Closes the port after the device went away and returns the error to raise.
  [[noreturn]] void Disconnected();
  [[noreturn]] void Fail(const std::string& what, int errorNumber) const;

  DeviceResolver m_ResolveDevice;
  int m_InterruptDescriptor = -1;  // not owned
  int m_Descriptor = -1;
  int16_t m_PortNumber = 1;
  int32_t m_Speed = 9600;
  int32_t m_ReceiveTimeoutSeconds = 5;
  std::string m_DevicePath;
  // The device the last open tried, with how it was chosen.
  std::string m_DeviceContext;
  // Bytes read past the last terminator, handed out by the next receive.
  std::string m_Received;
  bool m_PseudoTerminal = false;
  LineLatency m_Latency;
  std::vector<std::string> m_Notes;
};

}  // namespace kavrel
