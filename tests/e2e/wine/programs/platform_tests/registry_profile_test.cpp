// The registry profile store: any text round-trips through a second profile
// object, absent values read as empty text, subkeys are separate, and the
// values live where ASCOM programs look for them (the driver's key under
// HKLM\SOFTWARE\ASCOM\Focuser Drivers, 32-bit view, description as default).
#include "platform/win32/registry_profile.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "errors/driver_error.h"
#include "platform/win32/text_conversion.h"

namespace kavrel::win32 {
namespace {

constexpr const char* kTestDriverId = "Kavrel.registrytest";
constexpr const wchar_t* kTestDriverKey = L"SOFTWARE\\ASCOM\\Focuser Drivers\\Kavrel.registrytest";

// A value of the test driver's key, read directly from the 32-bit view.
std::string ReadThirtyTwoBitView(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestDriverKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY,
                    &key) != ERROR_SUCCESS) {
    return "(no key)";
  }
  wchar_t text[64] = {};
  DWORD size = sizeof(text) - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return "(no text value)";
  return Narrow(text);
}

class RegistryProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { RemoveTestKey(); }
  void TearDown() override { RemoveTestKey(); }
  static void RemoveTestKey() {
    HKEY ascom = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASCOM\\Focuser Drivers", 0,
                      KEY_ALL_ACCESS | KEY_WOW64_32KEY, &ascom) == ERROR_SUCCESS) {
      RegDeleteTreeW(ascom, L"Kavrel.registrytest");
      RegCloseKey(ascom);
    }
  }
  static RegistryProfile Focusers() {
    RegistryProfile profile;
    profile.DeviceType("Focuser");
    return profile;
  }
};

TEST_F(RegistryProfileTest, AnyTextRoundTripsThroughAnotherProfileObject) {
  const std::string texts[] = {"",
                               "1",
                               "(X2) Medium",
                               "  blanks kept  ",
                               "Grüße, €, 日本",
                               "two\r\nlines",
                               std::string(5000, 'x')};
  for (const std::string& text : texts) {
    RegistryProfile writer = Focusers();
    writer.WriteValue(kTestDriverId, "Value", text, "");
    RegistryProfile reader = Focusers();
    EXPECT_EQ(reader.GetValue(kTestDriverId, "Value", ""), text);
  }
}

TEST_F(RegistryProfileTest, AbsentValuesAndKeysReadAsEmptyText) {
  RegistryProfile profile = Focusers();
  EXPECT_EQ(profile.GetValue(kTestDriverId, "COM Port", ""), "");
  profile.WriteValue(kTestDriverId, "Other", "x", "");
  EXPECT_EQ(profile.GetValue(kTestDriverId, "COM Port", ""), "");
  EXPECT_EQ(profile.GetValue(kTestDriverId, "Other", "Missing Subkey"), "");
}

TEST_F(RegistryProfileTest, SubkeyValuesAreSeparate) {
  RegistryProfile profile = Focusers();
  profile.WriteValue(kTestDriverId, "Name", "main", "");
  profile.WriteValue(kTestDriverId, "Name", "sub", "Ports");
  EXPECT_EQ(profile.GetValue(kTestDriverId, "Name", ""), "main");
  EXPECT_EQ(profile.GetValue(kTestDriverId, "Name", "Ports"), "sub");
}

TEST_F(RegistryProfileTest, LivesInTheAscomProfileKeyOfTheDeviceType) {
  RegistryProfile profile = Focusers();
  profile.Register(kTestDriverId, "Kavrel");
  profile.Register(kTestDriverId, "Kavrel");  // repeating is harmless
  profile.WriteValue(kTestDriverId, "COM Port", "3", "");
  EXPECT_EQ(ReadThirtyTwoBitView(L""), "Kavrel");
  EXPECT_EQ(ReadThirtyTwoBitView(L"COM Port"), "3");
}

TEST_F(RegistryProfileTest, WithoutDeviceTypeEveryCallFails) {
  RegistryProfile profile;
  EXPECT_THROW(profile.GetValue(kTestDriverId, "COM Port", ""), DriverError);
  EXPECT_THROW(profile.WriteValue(kTestDriverId, "COM Port", "1", ""), DriverError);
}

}  // namespace
}  // namespace kavrel::win32
