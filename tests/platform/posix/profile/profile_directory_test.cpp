#include "platform/posix/profile/profile_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "errors/driver_error.h"
#include "temporary_directory.h"

namespace kavrel {
namespace {

// Sets the variables the resolution reads for one test and puts them back after.
class EnvironmentTest : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"KAVREL_PROFILE_DIR", "XDG_CONFIG_HOME", "HOME"};

  EnvironmentTest() {
    for (const char* name : kNames) {
      const char* value = ::getenv(name);
      m_Saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~EnvironmentTest() override {
    for (const auto& [name, value] : m_Saved) Set(name, value);
  }
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};

struct Resolution {
  const char* name;
  std::optional<std::string> option, profileDir, xdgConfigHome, home;
  std::string expected;
};

void PrintTo(const Resolution& param, std::ostream* out) { *out << param.name; }

class ProfileDirectoryTest : public EnvironmentTest,
                             public ::testing::WithParamInterface<Resolution> {};

TEST_P(ProfileDirectoryTest, TakesTheFirstThatIsGiven) {
  const Resolution& resolution = GetParam();
  Set("KAVREL_PROFILE_DIR", resolution.profileDir);
  Set("XDG_CONFIG_HOME", resolution.xdgConfigHome);
  Set("HOME", resolution.home);
  std::optional<std::filesystem::path> option;
  if (resolution.option) option = *resolution.option;
  EXPECT_EQ(ResolveProfileDirectory(option), std::filesystem::path(resolution.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ProfileDirectoryTest,
    ::testing::Values(
        Resolution{"OptionFirst", "/opt/p", "/env/p", "/xdg", "/home/u", "/opt/p"},
        Resolution{"ThenEnvironment", std::nullopt, "/env/p", "/xdg", "/home/u", "/env/p"},
        Resolution{"ThenXdg", std::nullopt, std::nullopt, "/xdg", "/home/u", "/xdg/kavrel"},
        Resolution{"EmptyCountsAsUnset", "", "", "/xdg", "/home/u", "/xdg/kavrel"},
        Resolution{"RelativeXdgIgnored", std::nullopt, std::nullopt, "rel", "/home/u",
                   "/home/u/.config/kavrel"},
        Resolution{"ThenHome", std::nullopt, std::nullopt, std::nullopt, "/home/u",
                   "/home/u/.config/kavrel"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateProfileDirectoryTest, MakesMissingParentsPrivate) {
  testing::TemporaryDirectory directory;
  std::filesystem::path profile = directory.Path() / "config" / "kavrel";
  CreateProfileDirectory(profile);
  CreateProfileDirectory(profile);  // existing is fine
  for (const auto& made : {directory.Path() / "config", profile}) {
    struct stat status {};
    ASSERT_EQ(::stat(made.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << made;
  }
  testing::WriteFile(directory.Path() / "file", "x");
  EXPECT_THROW(CreateProfileDirectory(directory.Path() / "file"), DriverError);
  EXPECT_THROW(CreateProfileDirectory(directory.Path() / "file" / "below"), DriverError);
}

}  // namespace
}  // namespace kavrel
