/*
 * Binds a UNIX socket for one device in a private directory and hands it to the loop, which
 * accepts clients and calls the handler. Serve checks the directory and the path length first,
 * then drops the socket served before, clears a leftover file and binds anew. It remembers the
 * loop's number for the socket together with the file's device and inode, so that Unserve later
 * removes only the file bound here. The mutex guards just that record, not a whole Serve call.
 */
#include "platform/posix/halt_channel/halt_channel_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "errors/driver_error.h"
#include "errors/errors.h"
#include "platform/posix/halt_channel/halt_channel_address.h"
#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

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
  // A directory that already exists is accepted here and judged by the checks below. They use
  // lstat, so a symbolic link fails as not being a directory.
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
  // Tightens a directory that was there before with a wider mode: 0755 & 077 is 055, so it becomes
  // 0700.
  if ((status.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) {
    throw ChannelFailure("cannot make " + directory.string() + " private", errno);
  }
}

// A socket left by a holder that died; anything else there is not ours to remove.
void RemoveStaleSocket(const std::filesystem::path& path) {
  struct stat status {};
  // Usually there is simply nothing at the path; any other trouble with it shows up when bind
  // fails.
  if (::lstat(path.c_str(), &status) != 0) return;
  if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid()) {
    throw ChannelFailure(path.string() + " exists and is not a socket of this user.");
  }
  ::unlink(path.c_str());
}

}  // namespace

HaltChannelServer::HaltChannelServer(HaltChannelLoop& loop, Handler handler,
                                     std::filesystem::path directory)
    : m_Loop(loop), m_Handler(std::move(handler)), m_Directory(std::move(directory)) {}

HaltChannelServer::~HaltChannelServer() { Unserve(); }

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
  // Equal length is refused as well, because sun_path must also hold the terminating zero that
  // strcpy writes. Failing up to this point leaves the earlier device served; failing further down
  // leaves none.
  if (listener.path.string().size() >= sizeof address.sun_path) {
    throw ChannelFailure("the socket path " + listener.path.string() + " is too long.");
  }
  std::strcpy(address.sun_path, listener.path.c_str());
  // A socket of this device's earlier holder (this process included) goes.
  Unserve();
  RemoveStaleSocket(listener.path);
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) throw ChannelFailure("no socket", errno);
  struct stat status {};
  // The mode is set before listen, so no client can connect while the file still has the mode the
  // umask gave it. The chain stops at the first failing call, which leaves that call's errno to
  // report.
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(listener.path.c_str(), 0600) != 0 || ::listen(descriptor, 8) != 0 ||
      ::stat(listener.path.c_str(), &status) != 0) {
    // Saved first, since unlink and close may overwrite errno.
    const int error = errno;
    ::unlink(listener.path.c_str());
    ::close(descriptor);
    throw ChannelFailure("cannot listen at " + listener.path.string(), error);
  }
  listener.device = status.st_dev;
  listener.inode = status.st_ino;
  listener.number = m_Loop.Listen(descriptor, m_Handler);
  std::lock_guard lock(m_Mutex);
  m_Listener = listener;
  return listener.path;
}

void HaltChannelServer::Unserve() {
  Listener served;
  {
    std::lock_guard lock(m_Mutex);
    // Taking the record out under the lock leaves number at -1, so a second Unserve, such as the
    // destructor's, does nothing. Remove then runs without the lock.
    served = std::exchange(m_Listener, {});
  }
  if (served.number >= 0) Remove(served);
}

void HaltChannelServer::Remove(const Listener& listener) {
  struct stat status {};
  // Another process of this user may have replaced the file through RemoveStaleSocket; its inode
  // then differs and its socket stays.
  if (::lstat(listener.path.c_str(), &status) == 0 && status.st_dev == listener.device &&
      status.st_ino == listener.inode) {
    ::unlink(listener.path.c_str());
  }
  m_Loop.Close(listener.number);
}

}  // namespace kavrel
