// `kavrel sim` end to end.
#include "cli_e2e_fixture.h"

namespace kavrel::e2e {
namespace {

TEST_F(CliEndToEnd, SimServesUntilInterrupted) {
  // Paced at 9600 baud by default; --baud 0 answers at pty speed.
  const std::pair<std::vector<std::string>, std::string> runs[] = {{{}, ", at 9600 baud"},
                                                                   {{"--baud", "0"}, ", unpaced"}};
  for (const auto& [extra, pace] : runs) {
    std::vector<std::string> arguments{KAVREL_PROGRAM, "sim", "--mode", "timed"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Subprocess sim(arguments);
    const std::optional<std::string> device = sim.FirstLine(std::chrono::seconds(30));
    ASSERT_TRUE(device) << sim.Err();
    const Result status = Kavrel({"--json", "status"}, *device);
    ASSERT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(nlohmann::json::parse(status.out)["Absolute"], false);
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(std::chrono::seconds(30)), 0) << sim.Err();
    EXPECT_THAT(sim.Err(), HasSubstr(*device + pace));
  }
}

}  // namespace
}  // namespace kavrel::e2e
