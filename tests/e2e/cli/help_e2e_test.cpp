// What `kavrel --help` and every command's --help tell a newcomer, and the
// shape of the JSON documents, from the program as users run it.
#include "cli_e2e_fixture.h"

namespace kavrel::e2e {
namespace {

// The command names listed under "Subcommands:" in a help text.
std::vector<std::string> ListedCommands(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help.substr(help.find("Subcommands:")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.starts_with("  ")) {
    names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

// The lines of the "Examples:" block.
std::vector<std::string> Examples(const std::string& help) {
  std::vector<std::string> examples;
  const auto start = help.find("Examples:\n");
  if (start == std::string::npos) return examples;
  std::istringstream lines(help.substr(start + 10));
  for (std::string line; std::getline(lines, line) && line.starts_with("  kavrel ");) {
    examples.push_back(line.substr(2));
  }
  return examples;
}

TEST_F(CliEndToEnd, EveryCommandsHelpHasExamplesOfThatCommand) {
  const Result top = Kavrel({"--help"});
  ASSERT_EQ(top.exitCode, 0) << top.err;
  for (const char* mentioned :
       {"kavrel config set KEY VALUE", "kavrel config port N PATH", "kavrel config edit"}) {
    EXPECT_THAT(top.out, HasSubstr(mentioned));
  }
  EXPECT_GE(Examples(top.out).size(), 2u) << top.out;

  std::vector<std::vector<std::string>> commands;
  for (const std::string& name : ListedCommands(top.out)) commands.push_back({name});
  const Result config = Kavrel({"config", "--help"});
  for (const std::string& name : ListedCommands(config.out)) commands.push_back({"config", name});
  // The list is read from the help itself; these must be among it.
  EXPECT_THAT(commands, IsSupersetOf(std::vector<std::vector<std::string>>{{"status"},
                                                                           {"move"},
                                                                           {"halt"},
                                                                           {"config"},
                                                                           {"sim"},
                                                                           {"demo"},
                                                                           {"serve"},
                                                                           {"config", "set"},
                                                                           {"config", "port"},
                                                                           {"config", "edit"}}));
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> arguments = command;
    arguments.push_back("--help");
    const Result help = Kavrel(arguments);
    std::string name;
    for (const std::string& word : command) name += (name.empty() ? "" : " ") + word;
    ASSERT_EQ(help.exitCode, 0) << name << ": " << help.err;
    const std::vector<std::string> examples = Examples(help.out);
    EXPECT_GE(examples.size(), 2u) << name << ":\n" << help.out;
    for (const std::string& example : examples) {
      // "kavrel [global options] NAME ...": an example of this command, not a parent's.
      EXPECT_THAT(example,
                  ::testing::ContainsRegex("^kavrel( --?[a-z]+( [^ -][^ ]*)?)* " + name + "( |$)"))
          << name;
    }
  }
}

TEST_F(CliEndToEnd, RangesAreStatedAsAPersonReadsThem) {
  const Result baud = Kavrel({"sim", "--baud", "-1"});
  EXPECT_EQ(baud.exitCode, 2);
  EXPECT_THAT(baud.err,
              HasSubstr("error: --baud: \"-1\" is not a decimal whole number from 0 to 4000000"));
  EXPECT_LT(baud.err.size(), 200u) << baud.err;
  EXPECT_THAT(Kavrel({"serve", "--port", "70000"}).err,
              HasSubstr("\"70000\" is not a decimal whole number from 0 to 65535"));
}

// Every data command's JSON is one pretty-printed document (as `status` has
// always printed it), so that halt's can be read and diffed like the others.
TEST_F(CliEndToEnd, JsonDocumentsArePrettyPrinted) {
  PtyServer server(Absolute());
  const std::vector<std::vector<std::string>> commands = {
      {"--json", "halt"},
      {"--json", "status"},
      {"--json", "config", "set", "Backlash Steps", "20"},
      {"--json", "config", "port", "2", "/dev/ttyUSB1"},
      {"--json", "config"}};
  for (const auto& command : commands) {
    const Result result = Kavrel(command, server.DevicePath());
    ASSERT_EQ(result.exitCode, 0) << command.back() << ": " << result.err;
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(result.out);
    EXPECT_EQ(result.out, document.dump(2) + "\n") << command.back();
  }
  const auto config = nlohmann::json::parse(Kavrel({"--json", "config"}).out);
  EXPECT_EQ(config["Settings"]["Backlash Steps"],
            (nlohmann::json{{"Stored", "20"}, {"InEffect", 20}}));
  EXPECT_EQ(config["PortTable"]["2"], "/dev/ttyUSB1");
  EXPECT_EQ(config["Profile"], m_Profile.string());
}

}  // namespace
}  // namespace kavrel::e2e
