#include "platform/posix/serial/line_latency.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#ifdef __linux__
#include <linux/serial.h>
#include <sys/sysmacros.h>
#endif

namespace kavrel {
namespace {

std::string ReadFirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text << "\n";
  file.flush();
  return static_cast<bool>(file);
}

// /sys/bus/usb-serial/devices/ttyUSB0/latency_timer for /dev/ttyUSB0 (also
// reached through a /dev/serial/by-id link); empty when there is none.
std::string LatencyTimerFile(const std::string& path) {
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(path, error);
  if (error) return {};
  const std::string file =
      "/sys/bus/usb-serial/devices/" + device.filename().string() + "/latency_timer";
  return ::access(file.c_str(), F_OK) == 0 ? file : std::string();
}

}  // namespace

bool IsPseudoTerminal(int descriptor) {
#ifdef __linux__
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned major = ::major(status.st_rdev);
  // Unix98 pty slaves (136-143) and the legacy BSD ones (3).
  return (major >= 136 && major <= 143) || major == 3;
#else
  (void)descriptor;
  return false;
#endif
}

std::vector<std::string> LineLatency::Lower(int descriptor, const std::string& path) {
  std::vector<std::string> notes;
  const std::string timerFile = LatencyTimerFile(path);
  if (timerFile.empty()) return notes;  // not a USB serial adapter with a latency timer
  const std::string before = ReadFirstLine(timerFile);
#ifdef __linux__
  serial_struct serial{};
  if (::ioctl(descriptor, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
    const int flags = serial.flags;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(descriptor, TIOCSSERIAL, &serial) == 0) {
      m_SerialFlags = flags;
      notes.push_back(path + ": asked the adapter for low latency (ASYNC_LOW_LATENCY); its " +
                      "latency timer was " + before + " ms, now " + ReadFirstLine(timerFile) +
                      " ms, so replies come sooner");
      return notes;
    }
  }
#endif
  if (before == "1") return notes;
  if (::access(timerFile.c_str(), W_OK) == 0 && WriteText(timerFile, "1")) {
    m_LatencyTimerFile = timerFile;
    m_LatencyTimerBefore = before;
    notes.push_back(path + ": lowered the adapter's latency timer from " + before +
                    " ms to 1 ms (" + timerFile + "), so replies come sooner");
  } else {
    notes.push_back(path + ": the adapter's latency timer is " + before +
                    " ms and cannot be lowered by this user (" + timerFile +
                    "); every reply may wait that long (see the README on USB serial adapters)");
  }
  return notes;
}

void LineLatency::Restore(int descriptor) noexcept {
#ifdef __linux__
  if (m_SerialFlags) {
    serial_struct serial{};
    if (::ioctl(descriptor, TIOCGSERIAL, &serial) == 0) {
      serial.flags = *m_SerialFlags;
      ::ioctl(descriptor, TIOCSSERIAL, &serial);
    }
  }
#else
  (void)descriptor;
#endif
  if (!m_LatencyTimerFile.empty()) WriteText(m_LatencyTimerFile, m_LatencyTimerBefore);
  m_SerialFlags.reset();
  m_LatencyTimerFile.clear();
  m_LatencyTimerBefore.clear();
}

}  // namespace kavrel
