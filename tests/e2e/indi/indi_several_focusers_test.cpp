// One `kavrel indi` for two focusers of the profile, each on a simulated
// controller of its own: two INDI devices on one stream, over TCP and over
// standard input and output, each moved and aborted on its own, each with
// its own settings in the profile, and each held as served while it runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <utility>

#include "indi_peer.h"

namespace kavrel::e2e {
namespace {

using namespace std::chrono_literals;

// Both names are matched against the `device` attribute exactly. The main one is also the default
// device of Connect, MoveTo and Abort; the guide's belongs to the focuser that `config add guide`
// puts in the profile.
const std::string kMain = "Kavrel";
const std::string kGuide = "Kavrel guide";

// What `kavrel ARGUMENTS` printed on standard output and error, and its exit
// status; `environment` is put before it ("NAME=VALUE ...").
struct Finished {
  std::string out;
  // Stays -1 when the program could not be started. Otherwise it is the raw status from pclose: 0
  // means a normal exit with code 0, but any other code has to be taken out with WEXITSTATUS.
  int status = -1;
};

Finished RunKavrel(const std::string& arguments, const std::string& environment = "") {
  Finished finished;
  // A shell runs this line, so `environment` acts as an assignment for this one command, and a
  // value with a space needs its own quotes, as in INDIDEV='Kavrel guide'. Error output is merged
  // into the same pipe.
  FILE* pipe = ::popen(
      (environment + " " + std::string(KAVREL_PROGRAM) + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return finished;
  char buffer[4096];
  size_t count = 0;
  while ((count = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) finished.out.append(buffer, count);
  // Closed only after the read loop has emptied the pipe, so a child with much to print is not cut
  // off; pclose then waits for it to exit.
  finished.status = ::pclose(pipe);
  return finished;
}

std::string BacklashSteps(int steps, const std::string& device) {
  return "<newNumberVector device='" + device +
         "' name='FOCUS_BACKLASH_STEPS'><oneNumber name='FOCUS_BACKLASH_VALUE'>" +
         std::to_string(steps) + "</oneNumber></newNumberVector>\n";
}

// Waits for a message each of the two match, in whichever order the two
// devices send them.
std::optional<std::pair<indi::XmlElement, indi::XmlElement>> WaitForEach(IndiStream& stream,
                                                                         const Match& first,
                                                                         const Match& second) {
  std::optional<indi::XmlElement> one;
  std::optional<indi::XmlElement> other;
  // Two WaitFor calls in a row would lose a message: the first call passes over whatever arrives
  // before its own match, and the second starts after that. Here one wait looks for both and
  // stores each as it comes by.
  stream.WaitFor([&](const indi::XmlElement& message) {
    if (!one && first(message)) {
      one = message;
    } else if (!other && second(message)) {
      other = message;
    }
    return one && other;
  });
  // The result of WaitFor is not used, as it could hold only the message that completed the pair.
  // After a timeout at least one of the two is still empty.
  if (!one || !other) return std::nullopt;
  return std::make_pair(*one, *other);
}

struct Transported {
  std::string name;
  bool tcp = false;
};

class IndiSeveralFocusers : public ::testing::TestWithParam<Transported> {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrel-indi-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the path is taken from `pattern` only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_Profile = pattern;
    const Finished added = RunKavrel("--profile " + m_Profile.string() + " config add guide");
    ASSERT_EQ(added.status, 0) << added.out;
  }
  // Runs after the test body's locals are gone, so the IndiProcess that uses the profile is
  // destroyed before its directory is removed, also when an ASSERT ends the test early.
  void TearDown() override { std::filesystem::remove_all(m_Profile); }

  std::filesystem::path m_Profile;
};

TEST_P(IndiSeveralFocusers, TwoDevicesOnOneStreamEachMovedAbortedAndSetOnItsOwn) {
  const bool tcp = GetParam().tcp;
  std::vector<std::string> arguments{KAVREL_PROGRAM, "--profile", m_Profile.string(), "indi",
                                     "--simulate"};
  if (tcp) arguments.insert(arguments.end(), {"--port", "0"});
  // Set explicitly so that an INDIDEV inherited from the caller's environment cannot rename the
  // first device.
  IndiProcess indi(arguments, {"INDIDEV="});
  std::unique_ptr<IndiClient> client;
  std::unique_ptr<IndiClient> watcher;
  // The rest of the test talks through this pointer, so the same steps run over either transport:
  // the child's own pipes, or the TCP client.
  IndiStream* stream = &indi;
  if (tcp) {
    ASSERT_TRUE(
        indi.WaitForErr("INDI server for devices \"Kavrel\", \"Kavrel guide\" on "
                        "127.0.0.1:",
                        30s))
        << indi.Err();
    const int port = indi.ListeningPort();
    ASSERT_NE(port, 0) << indi.Err();
    client = std::make_unique<IndiClient>(port);
    // A second client that watches the guide only.
    watcher = std::make_unique<IndiClient>(port);
    watcher->Send("<getProperties version='1.7' device='Kavrel guide'/>\n");
    stream = client.get();
  }
  stream->Send(GetProperties());
  // The order of these two waits matters: the main focuser's definition has to arrive first,
  // because a guide definition that came earlier would already be passed over.
  ASSERT_TRUE(stream->WaitFor(Of(kMain, Is("defSwitchVector", "CONNECTION", "Idle"))))
      << indi.Err();
  ASSERT_TRUE(stream->WaitFor(Of(kGuide, Is("defSwitchVector", "CONNECTION", "Idle"))))
      << indi.Err();

  // Served: neither can be removed meanwhile.
  const Finished removed = RunKavrel("--profile " + m_Profile.string() + " config remove guide");
  EXPECT_NE(removed.status, 0) << removed.out;
  EXPECT_NE(removed.out.find("kavrel indi (pid"), std::string::npos) << removed.out;

  for (const std::string& device : {kMain, kGuide}) {
    stream->Send(Connect(true, device));
    ASSERT_TRUE(stream->WaitFor(Of(device, Is("setSwitchVector", "CONNECTION", "Ok"))))
        << indi.Err();
  }
  // A long move on the main focuser and a short one on the guide at once;
  // the main one aborted mid-way, the guide's ends at its target.
  stream->Send(MoveTo(39000, kMain));
  stream->Send(MoveTo(20300, kGuide));
  // The guide has 300 steps to go from 20000 and the main focuser 19000, so the guide ends while
  // the other is still on its way. The main focuser's Busy updates may come before or after that
  // end.
  const auto moving = WaitForEach(*stream, Of(kGuide, Ends("ABS_FOCUS_POSITION")),
                                  Of(kMain, BusyBetween("ABS_FOCUS_POSITION", 20000, 39000)));
  ASSERT_TRUE(moving) << indi.Err();
  EXPECT_EQ(*moving->first.Attribute("state"), "Ok");
  EXPECT_EQ(FirstValue(moving->first), 20300);
  stream->Send(Abort(kMain));
  // Ends accepts any state but Busy, so the state is checked separately: Idle for an aborted move,
  // where the guide's completed one gave Ok.
  const auto aborted = stream->WaitFor(Of(kMain, Ends("ABS_FOCUS_POSITION")));
  ASSERT_TRUE(aborted) << indi.Err();
  EXPECT_EQ(*aborted->Attribute("state"), "Idle");
  EXPECT_LT(FirstValue(*aborted), 39000);

  // A setting of the guide's, kept in the guide's entry of the profile.
  stream->Send(BacklashSteps(25, kGuide));
  ASSERT_TRUE(stream->WaitFor(Of(kGuide, Is("setNumberVector", "FOCUS_BACKLASH_STEPS", "Ok"))))
      << indi.Err();
  for (const std::string& device : {kMain, kGuide}) stream->Send(Connect(false, device));
  ASSERT_TRUE(WaitForEach(*stream, Of(kMain, Is("setSwitchVector", "CONNECTION", "Idle")),
                          Of(kGuide, Is("setSwitchVector", "CONNECTION", "Idle"))))
      << indi.Err();

  if (watcher) {
    // Waiting for the guide's last expected message first means that All() covers the whole
    // session, including the main focuser's move and abort, none of which may show up here.
    ASSERT_TRUE(watcher->WaitFor(Of(kGuide, Is("setSwitchVector", "CONNECTION", "Idle"))));
    for (const indi::XmlElement& message : watcher->All()) {
      EXPECT_EQ(*message.Attribute("device"), kGuide) << message.name;
    }
    EXPECT_TRUE(watcher->Refusals().empty());
  }
  std::vector<indi::XmlElement> abortAnswers;
  for (const indi::XmlElement& message : stream->All()) {
    const std::string* name = message.Attribute("name");
    // The element name is compared too, since the definition of this property is sent for both
    // devices and only the answers to the abort count.
    if (name && *name == "FOCUS_ABORT_MOTION" && message.name == "setSwitchVector") {
      abortAnswers.push_back(message);
    }
  }
  ASSERT_FALSE(abortAnswers.empty());
  for (const indi::XmlElement& answer : abortAnswers) EXPECT_EQ(*answer.Attribute("device"), kMain);
  EXPECT_TRUE(stream->Refusals().empty()) << "the stream carried non-INDI";

  // The TCP server is stopped by a signal, the one on standard input by the end of its input; both
  // have to exit with 0.
  if (tcp) {
    indi.Signal(SIGTERM);
  } else {
    indi.CloseSending();
  }
  EXPECT_EQ(indi.Wait(30s), 0) << indi.Err();
  const Finished guide = RunKavrel("--profile " + m_Profile.string() + " config --focuser guide");
  const Finished main = RunKavrel("--profile " + m_Profile.string() + " config");
  // Read back after the exit. The main focuser's entry must still be unset, which shows that the
  // 25 was not stored for both.
  EXPECT_TRUE(std::regex_search(guide.out, std::regex(R"(Backlash Steps +"25")"))) << guide.out;
  EXPECT_TRUE(std::regex_search(main.out, std::regex(R"(Backlash Steps +\(not set\))")))
      << main.out;
}

INSTANTIATE_TEST_SUITE_P(Transports, IndiSeveralFocusers,
                         ::testing::Values(Transported{"Tcp", true}, Transported{"Stdio", false}),
                         [](const auto& info) { return info.param.name; });

// Which devices a run defines, and what --name does with several.
TEST(IndiSeveralFocusersNames, EachDeviceIsNamedAfterItsFocuserAndNameIsForOne) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavrel-indi-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path profile = pattern;
  ASSERT_EQ(RunKavrel("--profile " + profile.string() + " config add guide").status, 0);
  // Devices are compared in order: INDIDEV renames only the first one, and repeated --focuser
  // options set the sequence, so guide before Kavrel gives the guide first.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> environment;
    std::vector<std::string> devices;
  } cases[] = {
      {{}, {"INDIDEV="}, {kMain, kGuide}},
      {{}, {"INDIDEV=Rooftop"}, {"Rooftop", kGuide}},
      {{"--focuser", "guide"}, {"INDIDEV="}, {kGuide}},
      {{"--focuser", "guide", "--name", "Bench"}, {"INDIDEV="}, {"Bench"}},
      {{"--focuser", "guide", "--focuser", "Kavrel"}, {"INDIDEV="}, {kGuide, kMain}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{KAVREL_PROGRAM, "--profile", profile.string()};
    std::vector<std::string> indiOptions;
    // For --focuser guide --name Bench, the first pair goes before `indi` and the index skips its
    // value; --name and Bench follow after `indi`. Each --focuser in the table therefore needs a
    // value behind it.
    for (size_t index = 0; index < c.options.size(); ++index) {
      // --focuser is a global option; the rest are the command's.
      if (c.options[index] == "--focuser") {
        arguments.insert(arguments.end(), {c.options[index], c.options[index + 1]});
        ++index;
      } else {
        indiOptions.push_back(c.options[index]);
      }
    }
    arguments.push_back("indi");
    arguments.insert(arguments.end(), indiOptions.begin(), indiOptions.end());
    IndiProcess indi(arguments, c.environment);
    indi.Send(GetProperties());
    std::vector<std::string> devices;
    for (size_t count = 0; count < c.devices.size(); ++count) {
      const auto connection = indi.WaitFor(Is("defSwitchVector", "CONNECTION"));
      ASSERT_TRUE(connection) << indi.Err();
      devices.push_back(*connection->Attribute("device"));
    }
    EXPECT_EQ(devices, c.devices);
    indi.CloseSending();
    EXPECT_EQ(indi.Wait(30s), 0) << indi.Err();
    // Asked once the child has exited and with no time to wait, so only a definition beyond the
    // expected number could match.
    EXPECT_FALSE(indi.WaitFor(Is("defSwitchVector", "CONNECTION"), 0s)) << "a third device";
  }
  const struct {
    std::string environment;
    std::string arguments;
    std::string error;
  } refusals[] = {
      {"INDIDEV=", "indi --name Bench",
       "--name names one INDI device, and this indi serves 2 focusers."},
      {"INDIDEV='Kavrel guide'", "indi",
       "INDIDEV names the first device \"Kavrel guide\", which is the name of focuser guide's "
       "device."},
  };
  for (const auto& refusal : refusals) {
    // With /dev/null as input, a run that is wrongly accepted meets the end of its input instead
    // of waiting on the test's own.
    const Finished refused =
        RunKavrel("--profile " + profile.string() + " " + refusal.arguments + " </dev/null",
                  refusal.environment);
    EXPECT_EQ(WEXITSTATUS(refused.status), 2) << refused.out;
    EXPECT_NE(refused.out.find(refusal.error), std::string::npos) << refused.out;
  }
  std::filesystem::remove_all(profile);
}

}  // namespace
}  // namespace kavrel::e2e
