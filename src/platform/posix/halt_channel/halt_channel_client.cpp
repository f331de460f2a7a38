#include "platform/posix/halt_channel/halt_channel_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "errors/driver_error.h"
#include "errors/errors.h"
#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

DriverError AskFailure(const std::filesystem::path& socket, const std::string& why) {
  return DriverError(
      errors::kUnexpected, errors::kComponentSource,
      "Cannot ask the holder of the port to halt through " + socket.string() + ": " + why);
}

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : m_Descriptor(descriptor) {}
  ~Descriptor() {
    if (m_Descriptor >= 0) ::close(m_Descriptor);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_Descriptor; }

 private:
  int m_Descriptor;
};

}  // namespace

std::optional<HaltChannelReply> RequestHalt(const std::filesystem::path& socket,
                                            std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.string().size() >= sizeof address.sun_path) return std::nullopt;
  std::strcpy(address.sun_path, socket.c_str());
  const Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.Get() < 0) throw AskFailure(socket, "no socket: " + SystemReason(errno) + ".");
  if (::connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    const int error = errno;
    // Another user's directory is as good as none: that holder is not ours to ask.
    if (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR || error == EACCES ||
        error == EPERM) {
      return std::nullopt;
    }
    throw AskFailure(socket, SystemReason(error) + ".");
  }
  const std::optional<PeerCredentials> holder = ReadPeerCredentials(connection.Get());
  if (!holder) throw AskFailure(socket, "the system does not say who listens there.");
  if (!MayBeAskedToHalt(*holder)) {
    throw AskFailure(socket, "it belongs to user " + std::to_string(holder->uid) + " (process " +
                                 std::to_string(holder->pid) + "), neither this user nor root.");
  }
  const std::string request = std::string(halt_channel::kRequest) + "\n";
  if (::send(connection.Get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    // A holder that refuses this user answers and closes at once, perhaps
    // before the request is in: its answer is still there to read.
    const int error = errno;
    if (error != EPIPE && error != ECONNRESET) throw AskFailure(socket, SystemReason(error) + ".");
  }
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos && line.size() < halt_channel::kLongestLine) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{connection.Get(), POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      throw AskFailure(socket, "the holder (process " + std::to_string(holder->pid) +
                                   ") did not answer within " +
                                   std::to_string(timeout.count() / 1000) + " s.");
    }
    char buffer[256];
    const ssize_t count = ::recv(connection.Get(), buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    line.append(buffer, static_cast<size_t>(count));
  }
  const size_t end = line.find('\n');
  const std::optional<halt_channel::Answer> answer =
      end == std::string::npos ? std::nullopt : halt_channel::ParseAnswer(line.substr(0, end));
  if (!answer) {
    throw AskFailure(socket, "the holder (process " + std::to_string(holder->pid) +
                                 ") answered what is no answer.");
  }
  return HaltChannelReply{*holder, *answer};
}

}  // namespace kavrel
