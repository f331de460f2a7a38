#include "platform/posix/profile/profile_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "errors/errors.h"
#include "platform/posix/profile/profile_directory.h"
#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                    what + " " + path.string() + ": " + SystemReason(error) + ".");
}

bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (char character : name) {
    bool plain = (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
                 (character >= '0' && character <= '9') || character == '_' || character == '-';
    if (!plain) return false;
  }
  return true;
}

// Closes a descriptor when it goes out of scope; closing also drops an flock.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : m_Descriptor(descriptor) {}
  ~Descriptor() {
    if (m_Descriptor >= 0) ::close(m_Descriptor);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_Descriptor; }
  int Release() {
    int descriptor = m_Descriptor;
    m_Descriptor = -1;
    return descriptor;
  }

 private:
  int m_Descriptor;
};

void WriteAll(int descriptor, const std::string& text, const std::filesystem::path& path) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) Fail("Cannot write the profile file", path, errno);
    written += static_cast<size_t>(count);
  }
}

}  // namespace

ProfileFile::ProfileFile(std::filesystem::path directory, std::string deviceType)
    : m_Directory(std::move(directory)), m_DeviceType(std::move(deviceType)) {
  if (!IsPlainName(m_DeviceType)) {
    throw DriverError(
        errors::kProfileFailure, errors::kProfileSource,
        "Device type \"" + m_DeviceType + "\" is not a plain name (letters, digits, '_' and '-').");
  }
  m_Path = m_Directory / (m_DeviceType + ".toml");
  m_LockPath = m_Directory / (m_DeviceType + ".toml.lock");
  m_TemporaryPrefix = "." + m_DeviceType + ".toml.tmp.";
}

// Whatever stands in the file's place: a FIFO must not hang the open or the
// read, a device (a link to /dev/zero) must not be read without end.
ProfileDocument ProfileFile::Load() const {
  Descriptor file(::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.Get() < 0) {
    if (errno == ENOENT) return {};
    Fail("Cannot open the profile file", m_Path, errno);
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) Fail("Cannot read the profile file", m_Path, errno);
  if (!S_ISREG(status.st_mode)) Refuse("is not a regular file");
  if (status.st_size > kLargestFile) Refuse(TooLarge());
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t count = ::read(file.Get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) Fail("Cannot read the profile file", m_Path, errno);
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
    if (text.size() > static_cast<size_t>(kLargestFile)) Refuse(TooLarge());  // it grew
  }
  return ParseProfileDocument(text, m_Path.string());
}

std::string ProfileFile::TooLarge() {
  return "is larger than " + std::to_string(kLargestFile / 1024) +
         " KiB, far more than any profile holds";
}

void ProfileFile::Refuse(const std::string& why) const {
  throw DriverError(
      errors::kProfileFailure, errors::kProfileSource,
      "The profile file " + m_Path.string() + " " + why + ". Correct the file or remove it.");
}

void ProfileFile::Update(const std::function<void(ProfileDocument&)>& change) {
  CreateProfileDirectory(m_Directory);
  Descriptor lock(::open(m_LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.Get() < 0) Fail("Cannot open the lock file", m_LockPath, errno);
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) Fail("Cannot lock the profile file", m_LockPath, errno);
  }
  ProfileDocument before = Load();
  ProfileDocument after = before;
  change(after);
  if (after == before) return;
  std::string text = SerializeProfileDocument(after, m_DeviceType);
  // Reading the text back must give exactly what is meant to be stored.
  if (ParseProfileDocument(text, m_Path.string()) != after) {
    throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                      "Cannot store the change in " + m_Path.string() +
                          ": the written file would not read back the same.");
  }
  RemoveStaleTemporaryFiles();
  Replace(text);
}

void ProfileFile::Replace(const std::string& text) const {
  std::string temporaryName = (m_Directory / (m_TemporaryPrefix + "XXXXXX")).string();
  Descriptor temporary(::mkostemp(temporaryName.data(), O_CLOEXEC));
  if (temporary.Get() < 0) Fail("Cannot create a temporary file in", m_Directory, errno);
  try {
    WriteAll(temporary.Get(), text, temporaryName);
    if (::fsync(temporary.Get()) != 0) Fail("Cannot sync the profile file", temporaryName, errno);
    if (::close(temporary.Release()) != 0)
      Fail("Cannot write the profile file", temporaryName, errno);
    if (::rename(temporaryName.c_str(), m_Path.c_str()) != 0) {
      Fail("Cannot replace the profile file", m_Path, errno);
    }
  } catch (...) {
    ::unlink(temporaryName.c_str());
    throw;
  }
  Descriptor directory(::open(m_Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Get() < 0 || ::fsync(directory.Get()) != 0) {
    Fail("Cannot sync the profile directory", m_Directory, errno);
  }
}

// Temporary files are only made under the lock, so any found while holding it
// were left by a writer that died.
void ProfileFile::RemoveStaleTemporaryFiles() const {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(m_Directory, error)) {
    if (entry.path().filename().string().starts_with(m_TemporaryPrefix)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

}  // namespace kavrel
