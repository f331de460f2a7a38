#include "platform/win32/win32_serial.h"

#include <algorithm>

#include "errors/errors.h"
#include "platform/win32/system_message.h"
#include "platform/win32/text_conversion.h"

namespace kavrel::win32 {
namespace {

constexpr DWORD kWriteTimeoutMilliseconds = 5000;
constexpr size_t kReadChunk = 256;

}  // namespace

Win32Serial::~Win32Serial() { Close(); }

bool Win32Serial::Connected() const { return m_Handle != INVALID_HANDLE_VALUE; }

void Win32Serial::Connected(bool connected) {
  if (connected == Connected()) return;
  if (connected) {
    Open();
  } else {
    Close();
  }
}

void Win32Serial::Port(int16_t portNumber) { m_Port = portNumber; }
void Win32Serial::Speed(int32_t bitsPerSecond) { m_Speed = bitsPerSecond; }
void Win32Serial::ReceiveTimeout(int32_t seconds) { m_ReceiveTimeout = seconds; }

std::chrono::nanoseconds Win32Serial::ByteTime() const {
  if (m_Speed <= 0) return {};
  return std::chrono::nanoseconds(10LL * 1'000'000'000 / m_Speed);
}

std::string Win32Serial::PortName() const { return "COM" + std::to_string(m_Port); }

void Win32Serial::Fail(const std::string& what, DWORD errorCode) const {
  throw DriverError(errors::kSerialFailure, errors::kSerialSource,
                    "Cannot " + what + " " + PortName() + ": " + SystemMessage(errorCode));
}

void Win32Serial::RequireOpen(const std::string& what) const {
  if (!Connected()) {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource,
                      "Cannot " + what + " " + PortName() + ": the port is not open.");
  }
}

void Win32Serial::Open() {
  if (m_Port < 1) {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource,
                      "Cannot open " + PortName() + ": port numbers start at 1.");
  }
  if (m_Speed <= 0) {
    throw DriverError(
        errors::kSerialFailure, errors::kSerialSource,
        "Cannot open " + PortName() + " at " + std::to_string(m_Speed) + " bits per second.");
  }
  // The \\.\ form reaches COM10 and above too.
  const std::wstring path = Widen("\\\\.\\" + PortName());
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail("open", GetLastError());
  m_Handle = handle;
  DCB settings{};
  settings.DCBlength = sizeof(settings);
  if (!GetCommState(m_Handle, &settings)) {
    const DWORD error = GetLastError();
    Close();
    Fail("read the settings of", error);
  }
  settings.BaudRate = static_cast<DWORD>(m_Speed);
  settings.ByteSize = 8;
  settings.Parity = NOPARITY;
  settings.StopBits = ONESTOPBIT;
  settings.fBinary = TRUE;
  settings.fParity = FALSE;
  settings.fOutxCtsFlow = FALSE;
  settings.fOutxDsrFlow = FALSE;
  settings.fDtrControl = DTR_CONTROL_ENABLE;
  settings.fDsrSensitivity = FALSE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fErrorChar = FALSE;
  settings.fNull = FALSE;
  settings.fRtsControl = RTS_CONTROL_ENABLE;
  settings.fAbortOnError = FALSE;
  if (!SetCommState(m_Handle, &settings)) {
    const DWORD error = GetLastError();
    Close();
    Fail("set 8N1 at " + std::to_string(m_Speed) + " bits per second on", error);
  }
  // The write timeout holds from the first frame on, not only after a receive.
  try {
    SetReadTimeout(static_cast<DWORD>(std::max(m_ReceiveTimeout, 1)) * 1000);
  } catch (...) {
    Close();
    throw;
  }
  m_Received.clear();
}

void Win32Serial::Close() {
  if (m_Handle == INVALID_HANDLE_VALUE) return;
  CloseHandle(m_Handle);
  m_Handle = INVALID_HANDLE_VALUE;
  m_Received.clear();
}

void Win32Serial::ClearBuffers() {
  RequireOpen("clear the buffers of");
  m_Received.clear();
  // Transmit returns only once its bytes are out, so nothing of ours waits
  // to be sent. Purging the transmit side as well would throw away a frame
  // the controller has not read yet: on a pty (Wine, simulator) the purge
  // empties the reading side's queue.
  if (!PurgeComm(m_Handle, PURGE_RXCLEAR | PURGE_RXABORT)) {
    Fail("clear the buffers of", GetLastError());
  }
}

void Win32Serial::SetReadTimeout(DWORD milliseconds) {
  // A read waits up to `milliseconds` for all the bytes it asks for; it only
  // ever asks for bytes already there, or for one.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 0;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = std::max<DWORD>(milliseconds, 1);
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMilliseconds;
  if (!SetCommTimeouts(m_Handle, &timeouts)) Fail("set the timeouts of", GetLastError());
}

DWORD Win32Serial::BytesWaiting() const {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(m_Handle, &errors, &status)) Fail("read the state of", GetLastError());
  return status.cbInQue;
}

void Win32Serial::Transmit(const std::string& text) {
  RequireOpen("send to");
  size_t sent = 0;
  while (sent < text.size()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(text.size() - sent);
    if (!WriteFile(m_Handle, text.data() + sent, chunk, &written, nullptr)) {
      Fail("send to", GetLastError());
    }
    if (written == 0) {
      throw DriverError(errors::kSerialTimeout, errors::kSerialSource,
                        "Timed out sending to " + PortName() + " after " +
                            std::to_string(kWriteTimeoutMilliseconds / 1000) + " s.");
    }
    sent += written;
  }
  // Waits until the driver has sent the bytes.
  if (!FlushFileBuffers(m_Handle)) Fail("send to", GetLastError());
}

std::string Win32Serial::ReceiveTerminated(const std::string& terminator) {
  RequireOpen("receive from");
  if (terminator.empty()) {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource,
                      "Cannot receive from " + PortName() + " up to an empty terminator.");
  }
  const ULONGLONG deadline =
      GetTickCount64() + static_cast<ULONGLONG>(std::max(m_ReceiveTimeout, 0)) * 1000;
  size_t searchFrom = 0;
  for (;;) {
    const size_t end = m_Received.find(terminator, searchFrom);
    if (end != std::string::npos) {
      std::string reply = m_Received.substr(0, end + terminator.size());
      m_Received.erase(0, end + terminator.size());
      return reply;
    }
    searchFrom =
        m_Received.size() >= terminator.size() ? m_Received.size() - terminator.size() + 1 : 0;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      throw DriverError(errors::kSerialTimeout, errors::kSerialSource,
                        "Timed out after " + std::to_string(m_ReceiveTimeout) +
                            " s waiting for \"" + terminator + "\" from " + PortName() +
                            (m_Received.empty() ? " (nothing received)."
                                                : " (received \"" + m_Received + "\")."));
    }
    SetReadTimeout(static_cast<DWORD>(deadline - now));
    char buffer[kReadChunk];
    const DWORD wanted = std::clamp<DWORD>(BytesWaiting(), 1, sizeof(buffer));
    DWORD count = 0;
    if (!ReadFile(m_Handle, buffer, wanted, &count, nullptr)) {
      Fail("receive from", GetLastError());
    }
    m_Received.append(buffer, count);
  }
}

}  // namespace kavrel::win32
