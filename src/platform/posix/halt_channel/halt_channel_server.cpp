#include "platform/posix/halt_channel/halt_channel_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "errors/driver_error.h"
#include "errors/errors.h"
#include "platform/posix/halt_channel/halt_channel_address.h"
#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

// A request line must arrive this soon after the connection.
constexpr int kRequestMilliseconds = 2000;
// An answer the client does not take within this is dropped.
constexpr int kAnswerMilliseconds = 2000;

DriverError ChannelFailure(const std::string& description) {
  return DriverError(errors::kUnexpected, errors::kComponentSource,
                     "Cannot answer halt requests from other kavrel processes: " + description);
}

DriverError ChannelFailure(const std::string& what, int error) {
  return ChannelFailure(what + ": " + SystemReason(error) + ".");
}

// The directory exists, is no symbolic link, belongs to this user and lets
// nobody else in.
void MakePrivateDirectory(const std::filesystem::path& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throw ChannelFailure("cannot make " + directory.string(), errno);
  }
  struct stat status {};
  if (::lstat(directory.c_str(), &status) != 0) {
    throw ChannelFailure("cannot examine " + directory.string(), errno);
  }
  if (!S_ISDIR(status.st_mode)) throw ChannelFailure(directory.string() + " is not a directory.");
  if (status.st_uid != ::geteuid()) {
    throw ChannelFailure(directory.string() + " belongs to user " + std::to_string(status.st_uid) +
                         ", not to this one.");
  }
  if ((status.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) {
    throw ChannelFailure("cannot make " + directory.string() + " private", errno);
  }
}

// A socket left by a holder that died; anything else there is not ours to remove.
void RemoveStaleSocket(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid()) {
    throw ChannelFailure(path.string() + " exists and is not a socket of this user.");
  }
  ::unlink(path.c_str());
}

bool WaitFor(int descriptor, short events, int milliseconds) {
  pollfd wait{descriptor, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready == 1 && (wait.revents & events) != 0;
}

std::optional<std::string> ReadLine(int connection) {
  std::string line;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestMilliseconds);
  while (line.size() < halt_channel::kLongestLine) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitFor(connection, POLLIN, static_cast<int>(left.count()))) {
      return std::nullopt;
    }
    char buffer[256];
    const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return std::nullopt;
    line.append(buffer, static_cast<size_t>(count));
    if (const size_t end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

void WriteLine(int connection, const std::string& line) {
  const std::string bytes = line + "\n";
  size_t sent = 0;
  while (sent < bytes.size() && WaitFor(connection, POLLOUT, kAnswerMilliseconds)) {
    const ssize_t count =
        ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    sent += static_cast<size_t>(count);
  }
}

}  // namespace

HaltChannelServer::HaltChannelServer(Handler handler, std::filesystem::path directory)
    : m_Handler(std::move(handler)), m_Directory(std::move(directory)) {
  m_Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_Wake < 0) throw ChannelFailure("no event descriptor", errno);
  m_Thread = std::thread([this] { Run(); });
}

HaltChannelServer::~HaltChannelServer() {
  {
    std::lock_guard lock(m_Mutex);
    m_Quit = true;
  }
  Wake();
  m_Thread.join();
  if (m_Listener.descriptor >= 0) {
    Remove(m_Listener);
    ::close(m_Listener.descriptor);
  }
  for (const int retired : m_Retired) ::close(retired);
  ::close(m_Wake);
}

std::filesystem::path HaltChannelServer::Serve(const std::string& devicePath) {
  std::filesystem::path directory = m_Directory;
  if (directory.empty()) {
    const std::optional<std::filesystem::path> found = HaltChannelDirectory();
    if (!found) {
      throw ChannelFailure(
          "XDG_RUNTIME_DIR is not set, and only root or a service with /run/kavrel has a "
          "directory for them.");
    }
    directory = *found;
  }
  MakePrivateDirectory(directory);
  Listener listener;
  listener.path = directory / HaltChannelName(CanonicalDevicePath(devicePath));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener.path.string().size() >= sizeof address.sun_path) {
    throw ChannelFailure("the socket path " + listener.path.string() + " is too long.");
  }
  std::strcpy(address.sun_path, listener.path.c_str());
  {
    // A socket of this device's earlier holder (this process included) goes.
    std::lock_guard lock(m_Mutex);
    if (m_Listener.descriptor >= 0) {
      Remove(m_Listener);
      m_Retired.push_back(m_Listener.descriptor);
      m_Listener = {};
    }
  }
  RemoveStaleSocket(listener.path);
  listener.descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener.descriptor < 0) throw ChannelFailure("no socket", errno);
  struct stat status {};
  if (::bind(listener.descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      ::chmod(listener.path.c_str(), 0600) != 0 || ::listen(listener.descriptor, 8) != 0 ||
      ::stat(listener.path.c_str(), &status) != 0) {
    const int error = errno;
    ::unlink(listener.path.c_str());
    ::close(listener.descriptor);
    throw ChannelFailure("cannot listen at " + listener.path.string(), error);
  }
  listener.device = status.st_dev;
  listener.inode = status.st_ino;
  {
    std::lock_guard lock(m_Mutex);
    m_Listener = listener;
  }
  Wake();
  return listener.path;
}

void HaltChannelServer::Unserve() {
  {
    std::lock_guard lock(m_Mutex);
    if (m_Listener.descriptor < 0) return;
    Remove(m_Listener);
    m_Retired.push_back(m_Listener.descriptor);
    m_Listener = {};
  }
  Wake();
}

void HaltChannelServer::Remove(const Listener& listener) {
  struct stat status {};
  if (::lstat(listener.path.c_str(), &status) == 0 && status.st_dev == listener.device &&
      status.st_ino == listener.inode) {
    ::unlink(listener.path.c_str());
  }
}

void HaltChannelServer::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_Wake, &one, sizeof one);
}

void HaltChannelServer::Run() {
  while (true) {
    int listening = -1;
    {
      std::lock_guard lock(m_Mutex);
      if (m_Quit) return;
      for (const int retired : m_Retired) ::close(retired);
      m_Retired.clear();
      listening = m_Listener.descriptor;
    }
    pollfd waits[2] = {{m_Wake, POLLIN, 0}, {listening, POLLIN, 0}};
    const int ready = ::poll(waits, listening >= 0 ? 2 : 1, -1);
    if (ready < 0) continue;  // EINTR
    if ((waits[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t read = ::read(m_Wake, &count, sizeof count);
    }
    if (listening < 0 || (waits[1].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    AnswerConnection(connection);
    ::close(connection);
  }
}

void HaltChannelServer::AnswerConnection(int connection) {
  const std::optional<PeerCredentials> peer = ReadPeerCredentials(connection);
  if (!peer || !MayRequestHalt(*peer)) {
    WriteLine(connection, halt_channel::FormatAnswer(
                              {halt_channel::Answer::Kind::kRefused, std::nullopt,
                               "only the user of this kavrel process, or root, may halt it"}));
    return;
  }
  const std::optional<std::string> request = ReadLine(connection);
  if (!request || *request != halt_channel::kRequest) {
    WriteLine(connection,
              halt_channel::FormatAnswer({halt_channel::Answer::Kind::kRefused, std::nullopt,
                                          "the request is not \"halt\""}));
    return;
  }
  halt_channel::Answer answer;
  try {
    answer = m_Handler(*peer);
  } catch (const std::exception& error) {
    answer = {halt_channel::Answer::Kind::kFailed, std::nullopt, error.what()};
  }
  WriteLine(connection, halt_channel::FormatAnswer(answer));
}

}  // namespace kavrel
