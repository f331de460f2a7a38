#include "platform/posix/profile/toml_profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "errors/errors.h"
#include "platform/posix/profile/profile_file.h"
#include "temporary_directory.h"

namespace kavrel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

constexpr const char* kDriverId = "Kavrel.focuser";

class TomlProfileTest : public ::testing::Test {
 protected:
  // A new store object each time, as another program would have.
  TomlProfile Profile() const {
    TomlProfile profile(m_Directory.Path() / "profile");
    profile.DeviceType("Focuser");
    return profile;
  }
  std::filesystem::path FilePath() const { return m_Directory.Path() / "profile" / "Focuser.toml"; }

  TemporaryDirectory m_Directory;
};

TEST_F(TomlProfileTest, NeverWrittenReadsEmptyAndCreatesNothing) {
  TomlProfile profile = Profile();
  EXPECT_EQ(profile.GetValue(kDriverId, "COM Port", ""), "");
  EXPECT_EQ(profile.GetValue("Other.driver", "Max Step", "some subkey"), "");
  EXPECT_FALSE(std::filesystem::exists(m_Directory.Path() / "profile"));
}

TEST_F(TomlProfileTest, WrittenValueReadsBackThroughAnotherObject) {
  Profile().Register(kDriverId, "Kavrel");
  Profile().WriteValue(kDriverId, "COM Port", "3", "");
  Profile().WriteValue(kDriverId, "COM Port", "4", "Sub");
  Profile().WriteValue(kDriverId, "Max Step", "40000", "");
  Profile().WriteValue(kDriverId, "COM Port", "5", "");
  TomlProfile reader = Profile();
  EXPECT_EQ(reader.GetValue(kDriverId, "COM Port", ""), "5");
  EXPECT_EQ(reader.GetValue(kDriverId, "COM Port", "Sub"), "4");
  EXPECT_EQ(reader.GetValue(kDriverId, "Max Step", ""), "40000");
  EXPECT_EQ(reader.GetValue("Other.driver", "COM Port", ""), "");
}

TEST_F(TomlProfileTest, FirstWriteMakesAPrivateDirectoryAndRepeatedRegisterIsHarmless) {
  Profile().Register(kDriverId, "Kavrel");
  std::string first = ReadFile(FilePath());
  Profile().Register(kDriverId, "Kavrel");
  EXPECT_EQ(ReadFile(FilePath()), first);
  struct stat status {};
  ASSERT_EQ(::stat((m_Directory.Path() / "profile").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(ProfileFile(m_Directory.Path() / "profile", "Focuser")
                .Load()
                .drivers.at(kDriverId)
                .description,
            "Kavrel");
}

TEST_F(TomlProfileTest, RefusesWhatItCannotStoreFaithfully) {
  TomlProfile unset(m_Directory.Path());
  EXPECT_THROW(unset.GetValue(kDriverId, "COM Port", ""), DriverError);
  EXPECT_THROW(unset.DeviceType("../Focuser"), DriverError);
  EXPECT_THROW(Profile().WriteValue(kDriverId, "COM Port", "\xFF\xFE", ""), DriverError);
  EXPECT_THROW(Profile().WriteValue(kDriverId, "\xC0\xAF", "1", ""), DriverError);
  EXPECT_THROW(Profile().WriteValue("", "COM Port", "1", ""), DriverError);
  EXPECT_FALSE(std::filesystem::exists(FilePath()));
}

// Texts that would break a hand-written file or a careless writer.
const std::vector<std::string> kHostileTexts = {
    "plain",
    "",
    "  blanks around  ",
    "quote \" inside",
    "'single' quotes",
    "\"\"\"",
    "'''",
    "line one\nline two",
    "windows\r\nline",
    "trailing backslash \\",
    "C:\\Users\\focus\\u0041",
    "# not a comment",
    "key = value",
    "[drivers]",
    "[[ports]]",
    "\"\n[drivers.\"Kavrel.focuser\".values]\n\"COM Port\" = \"99",
    "\"\"\"\n\"COM Port\" = \"99\"\n\"\"\"",
    "tab\there",
    std::string("nul\0inside", 10),
    "\x01\x1F\x7F controls",
    "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80 unicode",
    "\xEF\xBB\xBF byte order mark",
    "\xE2\x80\x8F right-to-left mark",
    std::string(100'000, 'x'),
};

TEST_F(TomlProfileTest, HostileTextsRoundTripAndTouchNothingElse) {
  for (const std::string& text : kHostileTexts) {
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, 60)));
    TemporaryDirectory directory;
    auto profile = [&] {
      TomlProfile store(directory.Path());
      store.DeviceType("Focuser");
      return store;
    };
    profile().WriteValue(kDriverId, "COM Port", "1", "");
    profile().WriteValue(kDriverId, "Target", text, "");
    profile().WriteValue(kDriverId, text + "!", "as name", "");
    profile().WriteValue(kDriverId, "In subkey", "as subkey", text);
    profile().WriteValue(text + ".driver", "Id", "as driver ID", "");
    profile().Register(kDriverId, text);

    TomlProfile reader = profile();
    EXPECT_EQ(reader.GetValue(kDriverId, "Target", ""), text);
    EXPECT_EQ(reader.GetValue(kDriverId, text + "!", ""), "as name");
    EXPECT_EQ(reader.GetValue(kDriverId, "In subkey", text), "as subkey");
    EXPECT_EQ(reader.GetValue(text + ".driver", "Id", ""), "as driver ID");
    EXPECT_EQ(reader.GetValue(kDriverId, "COM Port", ""), "1");

    ProfileDocument stored = ProfileFile(directory.Path(), "Focuser").Load();
    EXPECT_EQ(stored.drivers.size(), 2u);
    EXPECT_TRUE(stored.ports.empty());
    const DriverEntry& driver = stored.drivers.at(kDriverId);
    EXPECT_EQ(driver.description, text);
    // An empty subkey is the driver's own values, so then "In subkey" lands there.
    EXPECT_EQ(driver.values.size(), text.empty() ? 4u : 3u);
    EXPECT_EQ(driver.subKeys.size(), text.empty() ? 0u : 1u);
  }
}

struct DamagedFile {
  const char* name;
  std::string text;
  int line;
  std::string what;
};

void PrintTo(const DamagedFile& param, std::ostream* out) { *out << param.name; }

class DamagedFileTest : public TomlProfileTest,
                        public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedFileTest, IsReportedWithFileAndLineAndNeverOverwritten) {
  std::filesystem::create_directories(FilePath().parent_path());
  WriteFile(FilePath(), GetParam().text);
  auto expectDamage = [&](const std::function<void()>& use) {
    try {
      use();
      ADD_FAILURE() << "the damaged file was accepted";
    } catch (const DriverError& error) {
      EXPECT_EQ(error.Number(), errors::kProfileFailure);
      EXPECT_EQ(error.Source(), errors::kProfileSource);
      EXPECT_THAT(error.Description(),
                  AllOf(HasSubstr(FilePath().string()),
                        HasSubstr("line " + std::to_string(GetParam().line) + ":"),
                        HasSubstr(GetParam().what)));
    }
  };
  expectDamage([&] { Profile().GetValue(kDriverId, "COM Port", ""); });
  expectDamage([&] { Profile().WriteValue(kDriverId, "COM Port", "2", ""); });
  expectDamage([&] { Profile().Register(kDriverId, "Kavrel"); });
  EXPECT_EQ(ReadFile(FilePath()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(
        DamagedFile{
            "UnterminatedText",
            "[drivers.\"Kavrel.focuser\".values]\n\"Max Step\" = \"1\"\n\"COM Port\" = \"1\n", 3,
            ""},
        DamagedFile{"NumberInsteadOfText",
                    "# hand edited\n[drivers.\"Kavrel.focuser\".values]\n\"COM Port\" = 3\n", 3,
                    "must be a text"},
        DamagedFile{"UnknownEntry", "[ports]\n\"1\" = \"/dev/ttyUSB0\"\n\n[extra]\na = \"b\"\n", 4,
                    "unknown entry \"extra\""},
        DamagedFile{"BadPortNumber", "[ports]\n\"1\" = \"/dev/ttyUSB0\"\nCOM2 = \"/dev/ttyUSB1\"\n",
                    3, "not a port number"},
        DamagedFile{"DriverNotATable", "\n\n[drivers]\n\"Kavrel.focuser\" = \"x\"\n", 4,
                    "must be a table"},
        DamagedFile{"NotUtf8", "[drivers.\"Kavrel.focuser\".values]\n\"COM Port\" = \"\xFF\"\n", 2,
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Things in the file's place that must be refused at once, with the file
// named, and left as they are: nothing may hang, crash or read without end.
TEST_F(TomlProfileTest, HostileFilesAreRefusedAtOnceAndLeftAlone) {
  std::string dottedHeader = "[a";
  for (int part = 0; part < 50000; ++part) dottedHeader += ".a";
  dottedHeader += "]\n";
  std::string nestedInline = "a = 1";
  for (int level = 0; level < 100; ++level) nestedInline = "a = {" + nestedInline + "}";
  nestedInline += "\n";
  struct Hostile {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string what;
  };
  auto text = [](std::string content) {
    return [content](const std::filesystem::path& path) { WriteFile(path, content); };
  };
  const Hostile cases[] = {
      {"50,000 dotted parts in a table header", text(dottedHeader),
       "line 1: a key of too many parts"},
      {"dotted parts in a key", text("\n" + std::string("a") + std::string(20, '.') + " = \"x\"\n"),
       "line 2: a key of too many parts"},
      {"arrays nested deep", text("a = " + std::string(5000, '[') + std::string(5000, ']') + "\n"),
       "line 1: brackets nested too deep"},
      {"inline tables nested deep", text(nestedInline), "line 1: brackets nested too deep"},
      {"larger than 1 MiB", text(std::string(1024 * 1024 + 1, '#')), "is larger than 1024 KiB"},
      {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a link to /dev/zero",
       [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "is not a regular file"},
      {"a directory", [](const auto& path) { std::filesystem::create_directory(path); },
       "is not a regular file"},
  };
  for (const Hostile& c : cases) {
    std::filesystem::remove_all(FilePath().parent_path());
    std::filesystem::create_directories(FilePath().parent_path());
    c.make(FilePath());
    const auto before = std::filesystem::symlink_status(FilePath()).type();
    for (int use = 0; use < 2; ++use) {
      try {
        if (use == 0) Profile().GetValue(kDriverId, "COM Port", "");
        if (use == 1) Profile().WriteValue(kDriverId, "COM Port", "2", "");
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const DriverError& error) {
        EXPECT_EQ(error.Number(), errors::kProfileFailure) << c.name;
        EXPECT_THAT(error.Description(),
                    AllOf(HasSubstr("The profile file " + FilePath().string()), HasSubstr(c.what)))
            << c.name;
      }
    }
    EXPECT_EQ(std::filesystem::symlink_status(FilePath()).type(), before) << c.name;
  }
}

TEST_F(TomlProfileTest, DotsAndBracketsInTextsAreNoNesting) {
  const std::string many(200, '.');
  Profile().WriteValue(kDriverId, "COM Port", many + std::string(100, '[') + "'\"", "");
  Profile().WriteValue(kDriverId, many, "x", many);
  EXPECT_EQ(Profile().GetValue(kDriverId, "COM Port", ""), many + std::string(100, '[') + "'\"");
  EXPECT_EQ(Profile().GetValue(kDriverId, many, many), "x");
}

TEST_F(TomlProfileTest, LeftoverTemporaryFileIsIgnoredAndCleanedUp) {
  Profile().WriteValue(kDriverId, "COM Port", "2", "");
  std::filesystem::path leftover = FilePath().parent_path() / ".Focuser.toml.tmp.k9Xb2Q";
  WriteFile(leftover, "[drivers.\"Kavrel.focuser\".values]\n\"COM Port\" = \"torn");
  EXPECT_EQ(Profile().GetValue(kDriverId, "COM Port", ""), "2");
  Profile().WriteValue(kDriverId, "Max Step", "500", "");
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_EQ(Profile().GetValue(kDriverId, "COM Port", ""), "2");
}

}  // namespace
}  // namespace kavrel
