// `kavrel config` end to end, with the terminal setup form of `config edit`.
#include "cli_e2e_fixture.h"

namespace kavrel::e2e {
namespace {

TEST_F(CliEndToEnd, ConfigPortMapsTheDeviceForLaterRuns) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  ASSERT_EQ(Kavrel({"config", "set", "COM Port", "7"}).exitCode, 0);
  ASSERT_EQ(Kavrel({"config", "port", "7", server.DevicePath()}).exitCode, 0);
  const Result result = Kavrel({"--json", "status"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out)["Position"], 20000);
  const Result config = Kavrel({"--json", "config"});
  EXPECT_EQ(nlohmann::json::parse(config.out)["Settings"]["COM Port"]["Stored"], "7");
  EXPECT_EQ(nlohmann::json::parse(config.out)["PortTable"]["7"], server.DevicePath());
  const Result relative = Kavrel({"config", "port", "8", "ttyUSB0"});
  EXPECT_EQ(relative.exitCode, 1);
  EXPECT_THAT(relative.err, HasSubstr("error: "));
}

// What the program stores in its profile file for an entered value, read
// back by another run; a refused value exits 2 and leaves the file as it was.
TEST_F(CliEndToEnd, ConfigSetChecksTheValueAndStoresTheCanonicalText) {
  struct Case {
    const char* key;
    const char* value;
    int exitCode;
    const char* stored;   // what `config --json` shows afterwards
    const char* message;  // a part of stderr (refused) or stdout (accepted)
  };
  const Case cases[] = {
      {"Backlash Steps", "abc", 2, "",
       "error: \"Backlash Steps\" cannot be \"abc\": it must be a whole number from 0 to "
       "65535.\nNothing was stored"},
      {"Backlash Steps", "120", 0, "120",
       "Backlash Steps = \"120\" (in effect at the next link: 120)"},
      {"Max Increment", "123456789012", 2, "", "\"Max Increment\" cannot be \"123456789012\""},
      {"Braking Delay", "256", 2, "", "a whole number from 0 to 255"},
      {"Final Direction", "in", 0, "In", "inward"},
      {"Final Direction", "Outward", 0, "Out", "outward"},
      {"Final Direction", "sideways", 2, "Out", "In, Out, inward, outward"},
      {"Resolution", "X2", 0, "(X2) Medium", "medium (X2)"},
      {"Resolution", "M", 2, "(X2) Medium", "low, medium, high, X1, X2, X4"},
      {"Nudge Enable", "yes", 0, "True", "on"},
      {"Nudge Enable", "maybe", 2, "True", "True, False, on, off, yes, no"},
      {"Min Step", "45000", 0, "45000", "45000 (not used by the driver)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const Result result = Kavrel({"config", "set", c.key, c.value});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_THAT(c.exitCode == 0 ? result.out : result.err, HasSubstr(c.message));
    const auto config = nlohmann::json::parse(Kavrel({"--json", "config"}).out);
    EXPECT_EQ(config["Settings"][c.key]["Stored"], c.stored);
  }
}

// A value stored by hand (or by another program) that the link cannot take:
// the error leads with the setting, keeps the link's number, and sends nothing.
TEST_F(CliEndToEnd, ALinkRefusedForAStoredSettingSaysWhichAndSendsNothing) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  Set("Backlash Steps", "10");  // the profile file exists with the driver's table
  std::ofstream(m_Profile / "Focuser.toml", std::ios::app)
      << "\"Max Increment\" = \"123456789012\"\n";
  const Result result = Kavrel({"status"}, server.DevicePath());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "error: Setting \"Max Increment\" holds \"123456789012\", which is not a whole number "
            "from 1 to 65535. (Kavrel Focuser Driver, 0x80040501)\ncause: Nothing "
            "was sent to the controller; correct the setting and connect again.\n");
  EXPECT_TRUE(wire.Received().empty());
  // Corrected with config set, the next link works.
  Set("Max Increment", "20000");
  const Result fixed = Kavrel({"--json", "status"}, server.DevicePath());
  ASSERT_EQ(fixed.exitCode, 0) << fixed.err;
  EXPECT_EQ(nlohmann::json::parse(fixed.out)["MaxIncrement"], 20000);
}

// Under kavrel the form runs on the driver's thread: a resize redraws it all
// the same, Enter on [ OK ] stores, Esc stores nothing.
TEST_F(CliEndToEnd, ConfigEditShowsTheSetupFormAndSavesOnOk) {
  Set("Backlash Steps", "75");
  const std::string done = (m_Profile / "done").string();
  const std::vector<std::vector<std::string>> endings = {{"Escape"}, {"BTab", "BTab", "Enter"}};
  for (const std::vector<std::string>& keys : endings) {
    // The form needs the terminal for both input and output; the exit status goes to a file.
    kavrel::testing::TmuxSession session(
        {"sh", "-c",
         std::string(KAVREL_PROGRAM) + " --profile '" + m_Profile.string() +
             "' config edit; echo $? > '" + done + "'"},
        60, 20);
    ASSERT_TRUE(session.WaitForScreen("Enlarge the terminal")) << session.Screen();
    session.Resize(100, 30);
    ASSERT_TRUE(session.WaitForScreen("ASCOM Kavrel Setup")) << session.Screen();
    EXPECT_TRUE(session.WaitForScreen("[75")) << session.Screen();  // the stored value is shown
    session.SendKeys(keys);
    ASSERT_TRUE(kavrel::testing::WaitForFile(done));
    for (int attempt = 0; attempt < 500 && std::filesystem::file_size(done) == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream status(done);
    int exitCode = -1;
    status >> exitCode;
    EXPECT_EQ(exitCode, 0) << keys.back();
    const auto config = nlohmann::json::parse(Kavrel({"--json", "config"}).out);
    if (keys.back() == "Escape") {
      EXPECT_EQ(config["Settings"]["Max Step"]["Stored"], "");  // cancelled: nothing written
    } else {
      EXPECT_EQ(config["Settings"]["Max Step"]["Stored"], "40000");  // OK writes all seventeen
      EXPECT_EQ(config["Settings"]["Backlash Steps"]["Stored"], "75");
    }
    std::filesystem::remove(done);
  }
}

// A port table entry the device list does not hold (a pseudo-terminal is
// no ttyUSB or ttyS) is shown by its path while it exists, and as not
// present only once it is gone.
TEST_F(CliEndToEnd, ConfigEditCallsOnlyAMissingDeviceNotPresent) {
  const std::string done = (m_Profile / "done").string();
  auto shown = [&](const std::string& device) {
    EXPECT_EQ(Kavrel({"config", "port", "1", device}).exitCode, 0);
    kavrel::testing::TmuxSession session(
        {"sh", "-c",
         std::string(KAVREL_PROGRAM) + " --profile '" + m_Profile.string() +
             "' config edit; echo $? > '" + done + "'"},
        200, 30);
    EXPECT_TRUE(session.WaitForScreen("Device for COM1:")) << session.Screen();
    const std::string screen = session.Screen();
    session.SendKeys({"Escape"});
    EXPECT_TRUE(kavrel::testing::WaitForFile(done));
    std::filesystem::remove(done);
    return screen;
  };
  {
    SilentController live;
    const std::string screen = shown(live.Device());
    EXPECT_THAT(screen, HasSubstr("< " + live.Device() + " >"));
    EXPECT_THAT(screen, Not(HasSubstr("not present")));
  }
  EXPECT_THAT(shown("/dev/kavrel-unplugged"), HasSubstr("< /dev/kavrel-unplugged (not present) >"));
}

// The form offers the devices of a device directory made here (passed as
// KAVREL_DEVICE_DIR), says what the COM port opens, and OK maps the port to
// the picked device in the same port table `kavrel config port` edits.
TEST_F(CliEndToEnd, ConfigEditPicksASerialDeviceIntoThePortTable) {
  const std::filesystem::path dev = m_Profile / "dev";
  std::filesystem::create_directories(dev / "serial" / "by-id");
  for (const char* node : {"ttyUSB0", "ttyS0"}) std::ofstream(dev / node).close();
  std::filesystem::create_symlink("../../ttyUSB0",
                                  dev / "serial/by-id/usb-Kavrel_Focuser_K1-port0");
  Set("COM Port", "2");
  const std::string done = (m_Profile / "done").string();
  const auto edit = [&](const std::vector<std::string>& keys,
                        const std::vector<std::string>& shown) {
    kavrel::testing::TmuxSession session(
        {"sh", "-c",
         "KAVREL_DEVICE_DIR='" + dev.string() + "' " + std::string(KAVREL_PROGRAM) +
             " --profile '" + m_Profile.string() + "' config edit; echo $? > '" + done + "'"},
        200, 30);
    ASSERT_TRUE(session.WaitForScreen("ASCOM Kavrel Setup")) << session.Screen();
    for (const std::string& text : shown)
      EXPECT_TRUE(session.WaitForScreen(text)) << session.Screen();
    session.SendKeys(keys);
    ASSERT_TRUE(kavrel::testing::WaitForFile(done));
    for (int attempt = 0; attempt < 500 && std::filesystem::file_size(done) == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::remove(done);
  };
  // Tab from the port list to the device; Space picks the first device.
  edit({"Tab", "Space", "M-o"}, {"Device for COM2: < (no port table entry) >",
                                 "Opens now: /dev/ttyS1 (the default for COM Port 2)"});
  const std::string picked = (dev / "serial/by-id/usb-Kavrel_Focuser_K1-port0").string();
  EXPECT_THAT(Kavrel({"config"}).out, HasSubstr("2 -> " + picked));
  // The entry in effect comes back as the pick; after the last device comes
  // none, which leaves the table as it is.
  edit({"Tab", "Space", "Space", "Space", "M-o"},
       {"< usb-Kavrel_Focuser_K1-port0 (ttyUSB0) >",
        "Opens now: " + picked + " (the port table's entry for COM Port 2)"});
  EXPECT_THAT(Kavrel({"config"}).out, HasSubstr("2 -> " + picked));
  // Picking the node itself replaces the entry.
  edit({"Tab", "Space", "M-o"}, {"(ttyUSB0) >"});
  EXPECT_THAT(Kavrel({"config"}).out, HasSubstr("2 -> " + (dev / "ttyUSB0").string()));
}

// A pick says at once what the port opens after OK; with --device, that this
// run opens the given device and the pick counts for runs without it.
TEST_F(CliEndToEnd, ConfigEditShowsWhatAPickOpensAtOnce) {
  const std::filesystem::path dev = m_Profile / "dev";
  std::filesystem::create_directories(dev);
  std::ofstream(dev / "ttyUSB0").close();
  const std::string node = (dev / "ttyUSB0").string();
  const struct {
    std::string options;
    std::string before;
    std::string after;
  } cases[] = {
      {"", "Opens now: /dev/ttyS0 (the default for COM Port 1)",
       "Opens after OK: " + node + " (picked here for COM Port 1)"},
      {"--device /dev/kavrel-given", "Opens now: /dev/kavrel-given (given with --device)",
       "Opens now: /dev/kavrel-given (given with --device); after OK, COM Port 1 opens " + node +
           " in runs that name no device"},
  };
  for (const auto& c : cases) {
    kavrel::testing::TmuxSession session(
        {"sh", "-c",
         "KAVREL_DEVICE_DIR='" + dev.string() + "' " + std::string(KAVREL_PROGRAM) + " " +
             c.options + " --profile '" + m_Profile.string() + "' config edit; sleep 60"},
        260, 30);
    ASSERT_TRUE(session.WaitForScreen(c.before)) << session.Screen();
    session.SendKeys({"Tab", "Space"});
    EXPECT_TRUE(session.WaitForScreen(c.after)) << session.Screen();
    session.SendKeys({"Escape"});
  }
  EXPECT_THAT(Kavrel({"config"}).out, Not(HasSubstr("1 -> ")));  // Esc mapped nothing
}

}  // namespace
}  // namespace kavrel::e2e
