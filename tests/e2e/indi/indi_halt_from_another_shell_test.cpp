// `kavrel indi --port` holding the port for its clients: `kavrel halt` from
// another shell halts the move through the driver's own calls, and the
// clients hear the move end short of its target.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "indi_peer.h"

namespace kavrel::e2e {
namespace {

using namespace std::chrono_literals;

TEST(IndiHaltFromAnotherShell, AClientsMoveEndsShortOfItsTargetAndTheHaltSaysWhere) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavrel-indi-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path profile = pattern;
  const std::filesystem::path runtime = profile / "runtime";
  std::filesystem::create_directory(runtime);
  const std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime.string()};

  IndiProcess server(
      {KAVREL_PROGRAM, "--profile", profile.string(), "indi", "--simulate", "--port", "0"},
      environment);
  ASSERT_TRUE(server.WaitForErr("INDI server for device \"Kavrel\" on 127.0.0.1:", 30s))
      << server.Err();
  const int port = server.ListeningPort();
  ASSERT_NE(port, 0) << server.Err();
  std::smatch match;
  const std::string err = server.Err();
  ASSERT_TRUE(std::regex_search(err, match, std::regex(R"(Simulated controller on (\S+))"))) << err;
  const std::string device = match[1];

  IndiClient client(port);
  client.Send(GetProperties());
  ASSERT_TRUE(client.WaitFor(Is("defSwitchVector", "CONNECTION")));
  client.Send(Connect(true));
  ASSERT_TRUE(client.WaitFor(Is("setSwitchVector", "CONNECTION", "Ok"))) << server.Err();
  client.Send(MoveTo(39000));
  ASSERT_TRUE(client.WaitFor(BusyBetween("ABS_FOCUS_POSITION", 20001, 39000))) << server.Err();

  IndiProcess halt({KAVREL_PROGRAM, "--profile", profile.string(), "--device", device, "halt"},
                   environment);
  EXPECT_EQ(halt.Wait(60s), 0) << halt.Err();
  const auto ended = client.WaitFor(Ends("ABS_FOCUS_POSITION"));
  ASSERT_TRUE(ended) << server.Err();
  EXPECT_LT(FirstValue(*ended), 39000);
  EXPECT_TRUE(server.WaitForErr("Halted for kavrel halt (process ", 30s)) << server.Err();

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(30s), 0) << server.Err();
  std::filesystem::remove_all(profile);
}

}  // namespace
}  // namespace kavrel::e2e
