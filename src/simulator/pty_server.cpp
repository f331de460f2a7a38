#include "simulator/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors/driver_error.h"
#include "errors/errors.h"

namespace kavrel {

namespace {

constexpr const char* kSimulatorSource = "Kavrel Simulator";
// A reply due later than this is looked at again after this long.
constexpr std::chrono::microseconds kLongestWait = std::chrono::seconds(60);

[[noreturn]] void ThrowSystemError(const std::string& what, int error) {
  throw DriverError(errors::kSerialFailure, kSimulatorSource,
                    what + ": " + std::strerror(error) + ".");
}

void SetFlags(int fd, const char* what) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
      ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
    ThrowSystemError(std::string("Cannot configure the ") + what, errno);
  }
}

}  // namespace

PtyServer::PtyServer(const ControllerConfig& config, FrameLogCallback onFrame, PtyLine line)
    : m_Start(std::chrono::steady_clock::now()),
      m_Model(config),
      m_OnFrame(std::move(onFrame)),
      m_OnServerThread(std::move(line.onServerThread)),
      m_Incoming(line.baud),
      m_Outgoing(line.baud) {
  m_Master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY));
  if (!m_Master.Valid()) {
    ThrowSystemError("Cannot open a pseudo-terminal for the simulated controller", errno);
  }
  SetFlags(m_Master.Get(), "pseudo-terminal of the simulated controller");
  if (::grantpt(m_Master.Get()) != 0 || ::unlockpt(m_Master.Get()) != 0) {
    ThrowSystemError("Cannot unlock the pseudo-terminal of the simulated controller", errno);
  }
  std::array<char, 128> name{};
  if (const int error = ::ptsname_r(m_Master.Get(), name.data(), name.size()); error != 0) {
    ThrowSystemError("Cannot name the pseudo-terminal of the simulated controller", error);
  }
  m_DevicePath = name.data();

  m_Slave = UniqueFd(::open(m_DevicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!m_Slave.Valid()) ThrowSystemError("Cannot open " + m_DevicePath, errno);
  // Raw 8N1 at 9600 baud, no echo: what the driver expects of a serial line.
  termios settings{};
  if (::tcgetattr(m_Slave.Get(), &settings) != 0) {
    ThrowSystemError("Cannot read the terminal settings of " + m_DevicePath, errno);
  }
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B9600);
  ::cfsetospeed(&settings, B9600);
  if (::tcsetattr(m_Slave.Get(), TCSANOW, &settings) != 0) {
    ThrowSystemError("Cannot set raw mode on " + m_DevicePath, errno);
  }

  m_CloseWatch = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!m_CloseWatch.Valid() ||
      ::inotify_add_watch(m_CloseWatch.Get(), m_DevicePath.c_str(), IN_CLOSE) < 0) {
    ThrowSystemError("Cannot watch " + m_DevicePath + " for closing", errno);
  }

  std::array<int, 2> wake{};
  if (::pipe(wake.data()) != 0) ThrowSystemError("Cannot create the simulator's wake pipe", errno);
  m_WakeRead = UniqueFd(wake[0]);
  m_WakeWrite = UniqueFd(wake[1]);
  SetFlags(m_WakeRead.Get(), "simulator's wake pipe");
  SetFlags(m_WakeWrite.Get(), "simulator's wake pipe");

  m_Thread = std::thread([this] { ServeGuarded(); });
}

PtyServer::~PtyServer() {
  RequestStop();
  std::lock_guard lock(m_JoinMutex);
  if (m_Thread.joinable()) m_Thread.join();
}

void PtyServer::RequestStop() noexcept {
  const char byte = 0;
  // A full pipe already holds a wake-up; nothing else can go wrong here.
  [[maybe_unused]] const ssize_t written = ::write(m_WakeWrite.Get(), &byte, 1);
}

void PtyServer::Wait() {
  std::lock_guard lock(m_JoinMutex);
  if (m_Thread.joinable()) m_Thread.join();
  if (m_Failure) std::rethrow_exception(std::exchange(m_Failure, nullptr));
}

void PtyServer::Stop() {
  RequestStop();
  Wait();
}

void PtyServer::Inspect(const std::function<void(const ControllerModel& model)>& inspect) const {
  std::lock_guard lock(m_ModelMutex);
  inspect(m_Model);
}

std::chrono::microseconds PtyServer::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               m_Start);
}

void PtyServer::ServeGuarded() {
  try {
    // Paced bytes are due every millisecond or so: wake on time, not a
    // scheduler's slack later.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (m_OnServerThread) m_OnServerThread();
    Serve();
  } catch (...) {
    m_Failure = std::current_exception();
  }
}

void PtyServer::Serve() {
  for (;;) {
    timespec timeout{};
    const std::optional<std::chrono::microseconds> wake = NextWake();
    if (wake) {
      const auto wait = std::clamp<std::chrono::microseconds>(*wake - Elapsed(), {}, kLongestWait);
      timeout.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
      timeout.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            wait - std::chrono::seconds(timeout.tv_sec))
                            .count();
    }
    std::array<pollfd, 3> watched{{
        {m_WakeRead.Get(), POLLIN, 0},
        {m_CloseWatch.Get(), POLLIN, 0},
        {m_Master.Get(), static_cast<short>(POLLIN | (m_Unwritten.empty() ? 0 : POLLOUT)), 0},
    }};
    if (::ppoll(watched.data(), watched.size(), wake ? &timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("The simulated controller cannot wait for " + m_DevicePath, errno);
    }
    if (watched[0].revents != 0) return;
    // A departed client's unread and unsent replies are dropped, as a serial
    // port drops what arrives while it is closed. What it sent is still on
    // the line and reaches the controller: closing a serial port waits until
    // its output is out.
    if (watched[1].revents != 0 && ClientClosed()) {
      ::tcflush(m_Slave.Get(), TCIFLUSH);
      ::ioctl(m_Slave.Get(), TIOCNXCL);
      m_Unwritten.clear();
      std::lock_guard lock(m_ModelMutex);
      m_Outgoing.Clear();
    }
    if ((watched[2].revents & POLLIN) != 0) ReadBytes();

    std::vector<FrameLogEntry> entries;
    {
      std::lock_guard lock(m_ModelMutex);
      ExchangeWithModel(Elapsed());
      entries = m_Model.Log();
      m_Model.ClearLog();
    }
    WriteReplies();
    if (m_OnFrame) {
      for (const FrameLogEntry& entry : entries) m_OnFrame(entry);
    }
  }
}

std::optional<std::chrono::microseconds> PtyServer::NextWake() const {
  std::lock_guard lock(m_ModelMutex);
  std::optional<std::chrono::microseconds> wake = m_Model.NextReplyTime();
  for (const auto& due : {m_Incoming.NextDue(), m_Outgoing.NextDue()}) {
    if (due && (!wake || *due < *wake)) wake = due;
  }
  return wake;
}

void PtyServer::ExchangeWithModel(std::chrono::microseconds now) {
  // Byte by byte at the time each is through, so that the model's clock
  // and log show when a frame was complete at the controller, however late
  // this thread woke; an answer starts on its way back from that moment.
  while (const auto due = m_Incoming.NextDue()) {
    if (*due > now) break;
    m_Model.Receive(m_Incoming.TakeDue(*due), *due);
    m_Outgoing.Queue(m_Model.TakeReplies(*due), *due);
  }
  // Replies held back by the controller's latency.
  while (const auto reply = m_Model.NextReplyTime()) {
    if (*reply > now) break;
    m_Outgoing.Queue(m_Model.TakeReplies(*reply), *reply);
  }
  m_Model.AdvanceTo(now);
  m_Unwritten += m_Outgoing.TakeDue(now);
}

bool PtyServer::ClientClosed() {
  alignas(inotify_event) std::array<char, 4096> events{};
  bool closed = false;
  for (;;) {
    const ssize_t size = ::read(m_CloseWatch.Get(), events.data(), events.size());
    if (size <= 0) return closed;
    for (ssize_t at = 0; at < size;) {
      inotify_event event{};
      std::memcpy(&event, events.data() + at, sizeof event);
      if ((event.mask & IN_CLOSE) != 0) closed = true;
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

void PtyServer::ReadBytes() {
  std::array<char, 4096> bytes{};
  for (;;) {
    const ssize_t size = ::read(m_Master.Get(), bytes.data(), bytes.size());
    if (size > 0) {
      std::lock_guard lock(m_ModelMutex);
      m_Incoming.Queue(std::string_view(bytes.data(), static_cast<std::size_t>(size)), Elapsed());
      continue;
    }
    if (size < 0 && errno == EINTR) continue;
    // EAGAIN: all read. EIO cannot happen while our slave descriptor is open.
    return;
  }
}

void PtyServer::WriteReplies() {
  while (!m_Unwritten.empty()) {
    const ssize_t written = ::write(m_Master.Get(), m_Unwritten.data(), m_Unwritten.size());
    if (written > 0) {
      m_Unwritten.erase(0, static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN: the client is not reading; the rest goes when it does.
      return;
    }
  }
}

}  // namespace kavrel
