#include "platform/posix/profile/served_focuser_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "errors/errors.h"
#include "platform/posix/profile/profile_directory.h"
#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

DriverError ProfileFailure(std::string description) {
  return DriverError(errors::kProfileFailure, errors::kProfileSource, std::move(description));
}

std::string ReadHolder(int descriptor) {
  char text[64] = {};
  const ssize_t count = ::pread(descriptor, text, sizeof text - 1, 0);
  if (count <= 0) return "another process";
  std::string holder(text, static_cast<size_t>(count));
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
  return holder.empty() ? "another process" : holder;
}

}  // namespace

std::filesystem::path ServedFocuserLock::PathOf(const std::filesystem::path& directory,
                                                const std::string& name) {
  return directory / ("Focuser." + name + ".served");
}

ServedFocuserLock::ServedFocuserLock(const std::filesystem::path& directory,
                                     const std::string& name, const std::string& holder) {
  const std::filesystem::path path = PathOf(directory, name);
  try {
    CreateProfileDirectory(directory);
  } catch (const DriverError&) {
    // Opening the file says why, or finds the directory read-only.
  }
  m_Descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_Descriptor < 0) {
    const int error = errno;
    // Where this process cannot write, nothing can change the profile (a
    // remove included) through it either: serving needs no lock there.
    if (error == EACCES || error == EROFS || error == EPERM) return;
    throw ProfileFailure("Cannot open " + path.string() + ": " + SystemReason(error) + ".");
  }
  int result;
  while ((result = ::flock(m_Descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    const int error = errno;
    const std::string by = error == EWOULDBLOCK ? ReadHolder(m_Descriptor) : SystemReason(error);
    ::close(m_Descriptor);
    m_Descriptor = -1;
    throw ProfileFailure("The focuser " + name + " is in use by " + by + " (" + path.string() +
                         " is locked); stop it first.");
  }
  const std::string text = holder + "\n";
  if (::ftruncate(m_Descriptor, 0) != 0 ||
      ::pwrite(m_Descriptor, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    // The lock holds without the text; messages then say "another process".
  }
}

ServedFocuserLock::~ServedFocuserLock() {
  if (m_Descriptor >= 0) ::close(m_Descriptor);
}

}  // namespace kavrel
