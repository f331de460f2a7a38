// The profile file shared by several processes: concurrent writers and a
// writer that dies in the middle of a write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/posix/profile/profile_file.h"
#include "platform/posix/profile/toml_profile.h"
#include "temporary_directory.h"

namespace kavrel {
namespace {

using testing::TemporaryDirectory;

constexpr const char* kDriverId = "Kavrel.focuser";

// Runs `work` in a child process; the child exits 0 when it returns, 1 on an exception.
pid_t Spawn(const std::function<void()>& work) {
  pid_t child = ::fork();
  if (child == 0) {
    int status = 0;
    try {
      work();
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  return child;
}

int ExitStatus(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProfileProcessesTest, TwoWritingProcessesLoseNothing) {
  TemporaryDirectory directory;
  constexpr int kWritesEach = 150;
  auto writer = [&](const std::string& prefix) {
    return [&directory, prefix] {
      for (int index = 0; index < kWritesEach; ++index) {
        TomlProfile profile(directory.Path());
        profile.DeviceType("Focuser");
        profile.WriteValue(kDriverId, prefix + std::to_string(index), std::to_string(index), "");
      }
    };
  };
  pid_t first = Spawn(writer("first "));
  pid_t second = Spawn(writer("second "));
  ASSERT_EQ(ExitStatus(first), 0);
  ASSERT_EQ(ExitStatus(second), 0);

  TomlProfile reader(directory.Path());
  reader.DeviceType("Focuser");
  for (int index = 0; index < kWritesEach; ++index) {
    EXPECT_EQ(reader.GetValue(kDriverId, "first " + std::to_string(index), ""),
              std::to_string(index));
    EXPECT_EQ(reader.GetValue(kDriverId, "second " + std::to_string(index), ""),
              std::to_string(index));
  }
  EXPECT_EQ(ProfileFile(directory.Path(), "Focuser").Load().drivers.at(kDriverId).values.size(),
            2u * kWritesEach);
}

TEST(ProfileProcessesTest, WriterDyingMidWriteLeavesTheOldFile) {
  TemporaryDirectory directory;
  auto profile = [&] {
    TomlProfile store(directory.Path());
    store.DeviceType("Focuser");
    return store;
  };
  profile().WriteValue(kDriverId, "COM Port", "7", "");
  profile().WriteValue(kDriverId, "Big", "old", "");
  std::string before = testing::ReadFile(directory.Path() / "Focuser.toml");

  // A file size limit makes the kernel kill the writer (SIGXFSZ) in the middle
  // of writing the new content: a crash at a known point.
  pid_t child = Spawn([&] {
    rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    profile().WriteValue(kDriverId, "Big", std::string(1'000'000, 'n'), "");
  });
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer did not die";

  EXPECT_EQ(testing::ReadFile(directory.Path() / "Focuser.toml"), before);
  EXPECT_EQ(profile().GetValue(kDriverId, "Big", ""), "old");
  // The next writer works and removes the torn temporary file the dead one left.
  profile().WriteValue(kDriverId, "Big", "new", "");
  EXPECT_EQ(profile().GetValue(kDriverId, "Big", ""), "new");
  EXPECT_EQ(profile().GetValue(kDriverId, "COM Port", ""), "7");
  for (const auto& entry : std::filesystem::directory_iterator(directory.Path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".Focuser.toml.tmp."))
        << entry.path();
  }
}

}  // namespace
}  // namespace kavrel
