// The serial port to the focuser controller, as the driver needs it: open and
// close, port number, speed, receive timeout, clearing, sending text and
// reading up to a terminator. Every failure is a DriverError whose
// description names the device and the system's reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kavrel {

class HelperSerial {
 public:
  virtual ~HelperSerial() = default;

  // True while the port is open.
  virtual bool Connected() const = 0;
  // True opens the port with the number, speed and timeout set before; False closes it.
  virtual void Connected(bool connected) = 0;

  virtual void Port(int16_t portNumber) = 0;
  virtual void Speed(int32_t bitsPerSecond) = 0;
  // Seconds a ReceiveTerminated waits for its terminator.
  virtual void ReceiveTimeout(int32_t seconds) = 0;

  // Discards received data not yet read and data not yet sent.
  virtual void ClearBuffers() = 0;
  virtual void Transmit(const std::string& text) = 0;
  // Returns the received characters up to and including the first terminator;
  // fails when it does not arrive within the receive timeout.
  virtual std::string ReceiveTerminated(const std::string& terminator) = 0;

  // How long the line takes to carry one byte: ten bit times (start, eight
  // data, stop) at the speed in effect. Zero where bytes arrive as soon as
  // they are handed over (a pseudo-terminal, a test double without a line).
  virtual std::chrono::nanoseconds ByteTime() const { return {}; }
  // Returns once the bytes handed to Transmit have left the port, as far as
  // the system can tell (the last one out of the transmitter); the wait is
  // bounded by the time the line needs for them plus a margin, and fails as
  // Transmit does. Where the system does not know, it returns at once.
  virtual void Drain() {}
  // A remark about timing for whoever traces the wire (a pulse shorter than
  // the line allows); ignored where nobody traces.
  virtual void Note(const std::string& /*remark*/) {}
  // Remarks the port itself made since the last call (what it set up at
  // open), for a trace; each is handed out once.
  virtual std::vector<std::string> TakeNotes() { return {}; }

  // Which device the port opens, or tried to open, and how it was chosen
  // ("device /dev/ttyS0, the default for COM Port 1"), for the messages of a
  // failed link; empty where the platform has nothing to add.
  virtual std::string DeviceContext() const { return {}; }
  // The device the open port holds ("/dev/ttyUSB0"), so that a front end can
  // answer halt requests for it from other processes; empty while closed or
  // where ports have no such path.
  virtual std::string OpenDevicePath() const { return {}; }
};

}  // namespace kavrel
