// Scratch files for the platform tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/posix/temporary_directory.h"

namespace kavrel::testing {

// A fresh directory for one test, removed with everything in it afterwards.
class TemporaryDirectory : public kavrel::TemporaryDirectory {
 public:
  TemporaryDirectory() : kavrel::TemporaryDirectory("kavrel-test") {}
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

}  // namespace kavrel::testing
