// The kavrel program's version and help end to end.
#include "cli_e2e_fixture.h"

namespace kavrel::e2e {
namespace {

TEST(CliProgram, VersionPrintsTheProgramsVersion) {
  const Result result = RunKavrel({"--version"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "kavrel " + std::to_string(KAVREL_VERSION_MAJOR) + "." +
                            std::to_string(KAVREL_VERSION_MINOR) + "." +
                            std::to_string(KAVREL_VERSION_REVISION) + "\n");
}

class ProgramHelpTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ProgramHelpTest, AnswersAndExitsZero) {
  const Result result = RunKavrel(GetParam());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Usage: kavrel"));
}

INSTANTIATE_TEST_SUITE_P(Cli, ProgramHelpTest,
                         ::testing::Values(std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"sim", "--help"},
                                           std::vector<std::string>{"demo", "--help"},
                                           std::vector<std::string>{"serve", "--help"},
                                           std::vector<std::string>{"indi", "--help"},
                                           std::vector<std::string>{"config", "edit", "--help"}));

}  // namespace
}  // namespace kavrel::e2e
