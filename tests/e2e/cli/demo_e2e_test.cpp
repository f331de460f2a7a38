// `kavrel demo` end to end.
#include "cli_e2e_fixture.h"

namespace kavrel::e2e {
namespace {

// Points an environment variable elsewhere for one test.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : m_Name(name) {
    if (const char* old = std::getenv(name)) m_Old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (m_Old) {
      ::setenv(m_Name, m_Old->c_str(), 1);
    } else {
      ::unsetenv(m_Name);
    }
  }

 private:
  const char* m_Name;
  std::optional<std::string> m_Old;
};

TEST_F(CliEndToEnd, DemoToursAndLeavesNoSettingsBehind) {
  // The user's profile and the temporary directory both point into this
  // test's directory, which must be as empty afterwards as before.
  const auto home = m_Profile / "home";
  const auto temporary = m_Profile / "tmp";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(temporary);
  ScopedEnvironment profileDirectory("KAVREL_PROFILE_DIR", (home / "kavrel").string());
  ScopedEnvironment homeDirectory("HOME", home.string());
  ScopedEnvironment temporaryDirectory("TMPDIR", temporary.string());
  const Result result = RunKavrel({"demo"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  for (const char* expected : {"-> :GM#", "-> :SP61A8#", "-> :SN65F4#", "-> :SN6590#", "-> :FN#",
                               "-> :FQ#", "-> :F+#", "-> :F-#", "Tour finished"}) {
    EXPECT_THAT(result.out, HasSubstr(expected));
  }
  EXPECT_TRUE(std::filesystem::is_empty(home));
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

}  // namespace
}  // namespace kavrel::e2e
