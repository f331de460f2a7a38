// A fresh directory under the system's temporary folder, removed with all it
// holds when the object goes: the demo's throw-away profile, and the scratch
// space of tests and benchmarks.
#pragma once

#include <filesystem>
#include <string>

namespace kavrel {

class TemporaryDirectory {
 public:
  // `prefix` starts the directory's name ("kavrel-demo" gives kavrel-demo-XXXXXX).
  explicit TemporaryDirectory(const std::string& prefix = "kavrel");
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& Path() const { return m_Path; }

 private:
  std::filesystem::path m_Path;
};

}  // namespace kavrel
