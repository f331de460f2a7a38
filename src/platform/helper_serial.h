// The serial port to the focuser controller, as the driver needs it: open and
// close, port number, speed, receive timeout, clearing, sending text and
// reading up to a terminator. Every failure is a DriverError whose
// description names the device and the system's reason.
#pragma once

#include <cstdint>
#include <string>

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

  // Which device the port opens, or tried to open, and how it was chosen
  // ("device /dev/ttyS0, the default for COM Port 1"), for the messages of a
  // failed link; empty where the platform has nothing to add.
  virtual std::string DeviceContext() const { return {}; }
};

}  // namespace kavrel
