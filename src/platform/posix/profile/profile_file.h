// One profile file, <directory>/<device type>.toml. Reads need no lock: the
// file is only ever replaced whole, by rename. Every change is a read-modify-
// write under an flock on <device type>.toml.lock beside it, written to a
// temporary file in the same directory, synced, renamed over the old file and
// the directory synced, so a crash leaves the old file or the new one and two
// processes never lose each other's writes. A damaged file is never replaced.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/posix/profile/profile_document.h"

namespace kavrel {

class ProfileFile {
 public:
  // A profile of seventeen settings takes about a kilobyte.
  static constexpr long kLargestFile = 1024 * 1024;

  // Refuses a device type that is not a plain name (letters, digits, '_', '-').
  ProfileFile(std::filesystem::path directory, std::string deviceType);

  const std::filesystem::path& Path() const { return m_Path; }

  // The stored document; empty when the file does not exist yet. Only a
  // regular file of at most kLargestFile bytes is read.
  ProfileDocument Load() const;
  // Applies `change` to the stored document and stores the result (nothing is
  // written when the change leaves the document as it was).
  void Update(const std::function<void(ProfileDocument&)>& change);

 private:
  void Replace(const std::string& text) const;
  [[noreturn]] void Refuse(const std::string& why) const;
  static std::string TooLarge();
  void RemoveStaleTemporaryFiles() const;

  std::filesystem::path m_Directory;
  std::string m_DeviceType;
  std::filesystem::path m_Path;
  std::filesystem::path m_LockPath;
  std::string m_TemporaryPrefix;
};

}  // namespace kavrel
