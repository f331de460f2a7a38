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

}  // namespace
}  // namespace kavrel::e2e
