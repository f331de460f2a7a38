#include "platform/posix/profile/focuser_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "errors/errors.h"
#include "platform/posix/profile/served_focuser_lock.h"
#include "platform/posix/profile/toml_profile.h"
#include "platform/posix/serial/port_table.h"
#include "settings/settings.h"
#include "temporary_directory.h"

namespace kavrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

// Written by the release before several focusers, with every setting, a
// UniqueID (from a serve) and two port table entries.
const std::filesystem::path kFixture =
    std::filesystem::path(PROFILE_FIXTURES) / "one_focuser_written_before_several.toml";

class FocuserListTest : public ::testing::Test {
 protected:
  std::filesystem::path Directory() const { return m_Directory.Path() / "profile"; }
  std::filesystem::path FilePath() const { return Directory() / "Focuser.toml"; }
  TomlProfile Profile(const std::string& name = kFirstFocuserName) const {
    TomlProfile profile(Directory(), FocuserDriverId(name));
    profile.DeviceType("Focuser");
    return profile;
  }
  std::string Setting(const std::string& name, std::string_view key) const {
    TomlProfile profile = Profile(name);
    return settings::Read(profile, key);
  }
  void StoreFixture() const {
    std::filesystem::create_directories(Directory());
    WriteFile(FilePath(), ReadFile(kFixture));
  }

  TemporaryDirectory m_Directory;
};

TEST_F(FocuserListTest, AProfileWrittenBeforeReadsAsItsFirstFocuserAlone) {
  StoreFixture();
  FocuserList list(Directory());
  EXPECT_THAT(list.Names(), ElementsAre("Kavrel"));
  TomlProfile profile = Profile();
  EXPECT_EQ(settings::Read(profile, settings::kBacklashSteps), "120");
  EXPECT_EQ(settings::Read(profile, settings::kResolution), "(X2) Medium");
  EXPECT_EQ(profile.GetValue(kDriverId, "Alpaca UniqueID", ""),
            "09914a22-589e-4138-903d-2918c3e8c351");
  PortTable ports(Directory());
  EXPECT_EQ(ports.DevicePath(2), "/dev/serial/by-id/usb-FTDI_A1-if00-port0");
  EXPECT_EQ(ports.DevicePath(5), "/dev/ttyUSB4");
}

TEST_F(FocuserListTest, OneFocuserIsWrittenByteForByteAsBefore) {
  const std::string before = ReadFile(kFixture);
  {
    // The same content stored from nothing by this version.
    TomlProfile profile = Profile();
    profile.Register(kDriverId, kDriverDescription);
    const std::vector<std::pair<std::string_view, std::string>> values{
        {settings::kComPort, "2"},
        {settings::kBacklashSteps, "120"},
        {settings::kBacklashEnable, "True"},
        {settings::kBrakingDelay, "7"},
        {settings::kFinalDirection, "Out"},
        {settings::kMinStep, "100"},
        {settings::kMaxIncrement, "5000"},
        {settings::kMaxStep, "60000"},
        {settings::kNudgeMaxTrys, "3"},
        {settings::kMoveInSpeed, "Fast"},
        {settings::kMoveOutSpeed, "Medium"},
        {settings::kSetNewPosition, "25000"},
        {settings::kSetNewPositionEnable, "True"},
        {settings::kNudgeEnable, "True"},
        {settings::kNudgeWithBraking, "True"},
        {settings::kNudgeRange, "4"},
        {settings::kResolution, "(X2) Medium"}};
    for (const auto& [key, text] : values) settings::Write(profile, key, text);
    profile.WriteValue(kDriverId, "Alpaca UniqueID", "09914a22-589e-4138-903d-2918c3e8c351", "");
    PortTable ports(Directory());
    ports.Map(5, "/dev/ttyUSB4");
    ports.Map(2, "/dev/serial/by-id/usb-FTDI_A1-if00-port0");
  }
  EXPECT_EQ(ReadFile(FilePath()), before);

  // A focuser added and removed again leaves the same file.
  FocuserList list(Directory());
  list.Add("guide");
  TomlProfile guide = Profile("guide");
  settings::Write(guide, settings::kMaxStep, "9000");
  PortTable(Directory(), "Focuser", FocuserDriverId("guide")).Map(1, "/dev/ttyACM0");
  EXPECT_NE(ReadFile(FilePath()), before);
  list.Remove("guide");
  EXPECT_EQ(ReadFile(FilePath()), before);
}

TEST_F(FocuserListTest, EachFocuserKeepsItsOwnSettingsUniqueIdAndPortTable) {
  StoreFixture();
  FocuserList list(Directory());
  list.Add("main-scope");
  list.Add("guide");
  EXPECT_THAT(list.Names(), ElementsAre("Kavrel", "guide", "main-scope"));
  TomlProfile guide = Profile("guide");
  settings::Write(guide, settings::kBacklashSteps, "7");
  guide.WriteValue(kDriverId, "Alpaca UniqueID", "guide-id", "");
  PortTable guidePorts(Directory(), "Focuser", FocuserDriverId("guide"));
  guidePorts.Map(2, "/dev/ttyACM0");

  EXPECT_EQ(Setting(kFirstFocuserName, settings::kBacklashSteps), "120");
  EXPECT_EQ(Setting("guide", settings::kBacklashSteps), "7");
  EXPECT_EQ(Setting("main-scope", settings::kBacklashSteps), "0");
  EXPECT_EQ(Profile().GetValue(kDriverId, "Alpaca UniqueID", ""),
            "09914a22-589e-4138-903d-2918c3e8c351");
  EXPECT_EQ(Profile("guide").GetValue(kDriverId, "Alpaca UniqueID", ""), "guide-id");
  EXPECT_EQ(PortTable(Directory()).DevicePath(2), "/dev/serial/by-id/usb-FTDI_A1-if00-port0");
  EXPECT_EQ(guidePorts.DevicePath(2), "/dev/ttyACM0");
  EXPECT_EQ(PortTable(Directory(), "Focuser", FocuserDriverId("main-scope")).DevicePath(2),
            std::nullopt);
  guidePorts.Unmap(2);
  EXPECT_EQ(guidePorts.DevicePath(2), std::nullopt);

  list.Remove("GUIDE");
  EXPECT_THAT(list.Names(), ElementsAre("Kavrel", "main-scope"));
  EXPECT_EQ(Setting("guide", settings::kBacklashSteps), "0");
}

struct NameRow {
  std::string name;
  bool accepted;
};

TEST_F(FocuserListTest, NamesAreLettersDigitsDashAndUnderscoreAndUniqueInAnyCase) {
  const NameRow rows[] = {
      {"finder", true},
      {"Main_Scope-2", true},
      {"9mm", true},
      {"", false},
      {"-guide", false},
      {"_guide", false},
      {"guide scope", false},
      {"guide/..", false},
      {"gu\xC3\xAF"
       "de",
       false},
      {"kavrel", false},
      {"GUIDE", false},
      {std::string(33, 'a'), false},
      {std::string(32, 'b'), true},
  };
  FocuserList list(Directory());
  list.Add("guide");
  for (const NameRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.accepted) {
      EXPECT_NO_THROW(list.Add(row.name));
    } else {
      EXPECT_THROW(list.Add(row.name), DriverError);
    }
  }
  EXPECT_EQ(list.Find("main_scope-2"), "Main_Scope-2");
  try {
    list.Require("nothere");
    ADD_FAILURE() << "no focuser nothere";
  } catch (const DriverError& error) {
    EXPECT_THAT(error.Description(), HasSubstr("the focusers are: Kavrel, 9mm, Main_Scope-2, " +
                                               std::string(32, 'b') + ", finder, guide"));
  }
  EXPECT_THROW(list.Remove("Kavrel"), DriverError);
  EXPECT_THROW(list.Remove("nothere"), DriverError);
}

TEST_F(FocuserListTest, AServedFocuserIsLockedAgainstAnotherHolder) {
  {
    const ServedFocuserLock served(Directory(), "guide", "kavrel serve (pid 4242)");
    try {
      const ServedFocuserLock second(Directory(), "guide", "kavrel config remove");
      ADD_FAILURE() << "the lock was taken twice";
    } catch (const DriverError& error) {
      EXPECT_THAT(error.Description(), HasSubstr("in use by kavrel serve (pid 4242)"));
    }
    // Another focuser is not held.
    EXPECT_NO_THROW(ServedFocuserLock(Directory(), "main", "kavrel serve"));
  }
  EXPECT_NO_THROW(ServedFocuserLock(Directory(), "guide", "kavrel config remove"));
}

}  // namespace
}  // namespace kavrel
