#include "platform/posix/serial/posix_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "errors/errors.h"
#include "errors/escaped_text.h"
#include "platform/posix/serial/serial_speed.h"
#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

using Clock = std::chrono::steady_clock;

DriverError SerialFailure(std::string description) {
  return DriverError(errors::kSerialFailure, errors::kSerialSource, std::move(description));
}

// Poll's timeout for the time left until `deadline`, rounded up so that the
// last wait does not spin on a zero timeout.
int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

bool IsDisconnection(int errorNumber) {
  return errorNumber == EIO || errorNumber == ENXIO || errorNumber == ENODEV;
}

}  // namespace

PosixSerial::PosixSerial(DeviceResolver resolveDevice, int interruptDescriptor)
    : m_ResolveDevice(std::move(resolveDevice)), m_InterruptDescriptor(interruptDescriptor) {}

PosixSerial::~PosixSerial() { Close(); }

bool PosixSerial::Connected() const { return m_Descriptor >= 0; }

void PosixSerial::Connected(bool connected) {
  if (connected && m_Descriptor < 0) Open();
  if (!connected) {
    Close();
    m_DeviceContext.clear();  // a later failure must not name this device
  }
}

void PosixSerial::Port(int16_t portNumber) { m_PortNumber = portNumber; }

void PosixSerial::Speed(int32_t bitsPerSecond) {
  if (!TermiosSpeed(bitsPerSecond)) {
    throw SerialFailure("Serial speed " + std::to_string(bitsPerSecond) +
                        " bits per second is not supported.");
  }
  m_Speed = bitsPerSecond;
  if (m_Descriptor >= 0) ApplySettings();
}

void PosixSerial::ReceiveTimeout(int32_t seconds) {
  if (seconds < 0) {
    throw SerialFailure("Serial receive timeout must not be negative (got " +
                        std::to_string(seconds) + " seconds).");
  }
  m_ReceiveTimeoutSeconds = seconds;
}

std::string PosixSerial::DeviceContext() const { return m_DeviceContext; }

void PosixSerial::Open() {
  m_DeviceContext.clear();
  const SerialDevice device = m_ResolveDevice(m_PortNumber);
  const std::string& path = device.path;
  m_DeviceContext = "device " + path + (device.origin.empty() ? "" : ", " + device.origin);
  int descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    int error = errno;
    if (error == EBUSY) {
      throw SerialFailure("Serial port " + path + errors::kPortInUse + " (" + SystemReason(error) +
                          ").");
    }
    throw SerialFailure("Cannot open serial port " + path + ": " + SystemReason(error) + ".");
  }
  m_Descriptor = descriptor;
  m_DevicePath = path;
  m_Received.clear();
  // The advisory lock also covers root, whom TIOCEXCL does not stop.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    Close();
    if (error == EWOULDBLOCK) {
      throw SerialFailure("Serial port " + path + errors::kPortInUse + ".");
    }
    Fail("Cannot lock serial port " + path, error);
  }
  try {
    if (::ioctl(descriptor, TIOCEXCL) != 0) {
      Fail("Cannot use " + path + " as a serial port", errno);
    }
    ApplySettings();
    if (::tcflush(descriptor, TCIOFLUSH) != 0) Fail("Cannot clear serial port " + path, errno);
    m_PseudoTerminal = IsPseudoTerminal(descriptor);
    m_Notes = m_Latency.Lower(descriptor, path);
  } catch (...) {
    Close();
    throw;
  }
}

void PosixSerial::ApplySettings() {
  termios settings{};
  if (::tcgetattr(m_Descriptor, &settings) != 0) {
    Fail("Cannot use " + m_DevicePath + " as a serial port", errno);
  }
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // One byte is enough for a read to return, so a read of zero bytes means
  // the line was hung up rather than "no data yet".
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  speed_t speed = *TermiosSpeed(m_Speed);
  if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0 ||
      ::tcsetattr(m_Descriptor, TCSANOW, &settings) != 0) {
    Fail("Cannot set serial port " + m_DevicePath + " to " + std::to_string(m_Speed) +
             " bits per second, 8N1",
         errno);
  }
}

void PosixSerial::Close() noexcept {
  if (m_Descriptor < 0) return;
  m_Latency.Restore(m_Descriptor);
  ::ioctl(m_Descriptor, TIOCNXCL);
  ::close(m_Descriptor);  // also releases the flock
  m_Descriptor = -1;
  m_Received.clear();
}

void PosixSerial::RequireOpen(const char* operation) const {
  if (m_Descriptor >= 0) return;
  std::string port = m_DevicePath.empty() ? "COM port " + std::to_string(m_PortNumber)
                                          : "Serial port " + m_DevicePath;
  throw SerialFailure("Cannot " + std::string(operation) + ": " + port + " is not open.");
}

void PosixSerial::Disconnected() {
  int error = errno;
  Close();
  throw SerialFailure("Serial port " + m_DevicePath + " was disconnected (" +
                      (error != 0 ? SystemReason(error) : std::string("hang-up")) + ").");
}

void PosixSerial::Fail(const std::string& what, int errorNumber) const {
  throw SerialFailure(what + ": " + SystemReason(errorNumber) + ".");
}

void PosixSerial::ClearBuffers() {
  m_Received.clear();
  if (m_Descriptor < 0) return;
  // Input only: frames written before are commands the controller must still
  // get. Flushing output would drop them from the UART queue, and on a
  // pseudo-terminal even from the other side's unread input.
  if (::tcflush(m_Descriptor, TCIFLUSH) != 0) {
    if (IsDisconnection(errno)) Disconnected();
    Fail("Cannot clear serial port " + m_DevicePath, errno);
  }
}

void PosixSerial::Transmit(const std::string& text) {
  RequireOpen("send");
  auto deadline = Clock::now() + std::chrono::seconds(m_ReceiveTimeoutSeconds);
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t written = ::write(m_Descriptor, text.data() + sent, text.size() - sent);
    if (written > 0) {
      sent += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) {
      if (IsDisconnection(errno)) Disconnected();
      Fail("Cannot send to serial port " + m_DevicePath, errno);
    }
    pollfd waitFor{m_Descriptor, POLLOUT, 0};
    int ready = ::poll(&waitFor, 1, MillisecondsUntil(deadline));
    if (ready < 0 && errno != EINTR) Fail("Cannot wait for serial port " + m_DevicePath, errno);
    if (ready > 0 && (waitFor.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      errno = 0;
      Disconnected();
    }
    if (ready == 0 && Clock::now() >= deadline) {
      throw DriverError(errors::kSerialTimeout, errors::kSerialSource,
                        "Serial port " + m_DevicePath + " did not take the data within " +
                            std::to_string(m_ReceiveTimeoutSeconds) + " seconds.");
    }
  }
}

std::chrono::nanoseconds PosixSerial::ByteTime() const {
  if (m_PseudoTerminal || m_Speed <= 0) return {};
  return std::chrono::nanoseconds(10LL * 1'000'000'000 / m_Speed);
}

std::vector<std::string> PosixSerial::TakeNotes() { return std::exchange(m_Notes, {}); }

void PosixSerial::Drain() {
  RequireOpen("send");
  if (m_PseudoTerminal) return;  // nothing waits on a line there
  const auto byteTime = std::chrono::nanoseconds(10LL * 1'000'000'000 / std::max(m_Speed, 1));
  auto deadline = Clock::time_point::max();
  // The queue empties at the line's pace; a port that does not send within
  // that time and the send timeout has stopped sending, and tcdrain would
  // wait for it forever.
  for (;;) {
    int queued = 0;
    if (::ioctl(m_Descriptor, TIOCOUTQ, &queued) != 0) {
      if (IsDisconnection(errno)) Disconnected();
      break;  // not known here: tcdrain alone
    }
    if (queued <= 0) break;
    const auto now = Clock::now();
    if (deadline == Clock::time_point::max()) {
      deadline = now + byteTime * queued + std::chrono::seconds(m_ReceiveTimeoutSeconds);
    }
    if (now >= deadline) {
      throw DriverError(errors::kSerialTimeout, errors::kSerialSource,
                        "Serial port " + m_DevicePath + " did not send its data within " +
                            std::to_string(m_ReceiveTimeoutSeconds) + " seconds.");
    }
    std::this_thread::sleep_for(
        std::max<std::chrono::nanoseconds>(byteTime * queued, std::chrono::microseconds(100)));
  }
  // What is left is in the transmitter itself: a few bytes, which the
  // serial drivers wait out with their own bound.
  while (::tcdrain(m_Descriptor) != 0) {
    if (errno == EINTR) continue;
    if (IsDisconnection(errno)) Disconnected();
    Fail("Cannot wait for serial port " + m_DevicePath + " to send", errno);
  }
}

std::string PosixSerial::ReceiveTerminated(const std::string& terminator) {
  if (terminator.empty()) throw SerialFailure("A receive needs a terminator.");
  RequireOpen("receive");
  auto deadline = Clock::now() + std::chrono::seconds(m_ReceiveTimeoutSeconds);
  size_t searchFrom = 0;
  bool lineDown = false;
  while (true) {
    size_t found = m_Received.find(terminator, searchFrom);
    if (found != std::string::npos) {
      std::string reply = m_Received.substr(0, found + terminator.size());
      m_Received.erase(0, found + terminator.size());
      return reply;
    }
    // A terminator may be split across reads: search again from its last possible start.
    searchFrom =
        m_Received.size() >= terminator.size() ? m_Received.size() - terminator.size() + 1 : 0;
    char buffer[256];
    ssize_t count = ::read(m_Descriptor, buffer, sizeof buffer);
    if (count > 0) {
      m_Received.append(buffer, static_cast<size_t>(count));
      continue;
    }
    if (count == 0) {
      errno = 0;
      Disconnected();
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      if (IsDisconnection(errno)) Disconnected();
      Fail("Cannot read from serial port " + m_DevicePath, errno);
    }
    if (lineDown) {
      errno = 0;
      Disconnected();
    }
    int waitMilliseconds = MillisecondsUntil(deadline);
    if (waitMilliseconds == 0) {
      std::string description = "No reply from serial port " + m_DevicePath + " within " +
                                std::to_string(m_ReceiveTimeoutSeconds) + " seconds";
      if (!m_Received.empty()) {
        description += " (received \"" + EscapedText(m_Received, "\"") + "\" but no \"" +
                       EscapedText(terminator, "\"") + "\")";
      }
      throw DriverError(errors::kSerialTimeout, errors::kSerialSource, description + ".");
    }
    pollfd waitFor[2] = {{m_Descriptor, POLLIN, 0}, {m_InterruptDescriptor, POLLIN, 0}};
    int ready = ::poll(waitFor, m_InterruptDescriptor >= 0 ? 2 : 1, waitMilliseconds);
    if (ready < 0 && errno != EINTR) Fail("Cannot wait for serial port " + m_DevicePath, errno);
    if (ready > 0 && waitFor[1].revents != 0) {
      throw DriverError(
          errors::kInterrupted, errors::kSerialSource,
          "The wait for a reply from serial port " + m_DevicePath + " was interrupted.");
    }
    // A hang-up counts once the data still queued has been read.
    lineDown = ready > 0 && (waitFor[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
}

}  // namespace kavrel
