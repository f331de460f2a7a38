// Runs a fuzz target over every file of the corpus folders given on the
// command line, with the normal compiler and sanitizers: the suite replays
// the seeds and every input a fuzzer once crashed on. A folder without
// files is an error, so a lost corpus cannot pass unnoticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
    return 2;
  }
  for (int index = 1; index < argc; ++index) {
    const std::filesystem::path folder = argv[index];
    if (!std::filesystem::is_directory(folder)) {
      std::fprintf(stderr, "replay: %s is not a folder\n", folder.c_str());
      return 1;
    }
    const std::vector<std::filesystem::path> files = FilesIn(folder);
    if (files.empty()) {
      std::fprintf(stderr, "replay: %s holds no inputs\n", folder.c_str());
      return 1;
    }
    for (const std::filesystem::path& file : files) {
      std::ifstream stream(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(stream)), {});
      std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replay: %zu inputs of %s\n", files.size(), folder.c_str());
  }
  return 0;
}
