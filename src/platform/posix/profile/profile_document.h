// The content of one profile file (one device type) and its TOML form:
//
//   [ports]
//   "3" = "/dev/ttyUSB0"            # port number -> device path
//
//   [drivers."Kavrel.focuser"]
//   description = "Kavrel"          # from Register
//
//   [drivers."Kavrel.focuser".values]
//   "COM Port" = "3"                # values of subkey ""
//
//   [drivers."Kavrel.focuser".subkeys."Some Subkey"]
//   "Name" = "text"
//
// Values, subkeys, the description and the port table live in separate
// tables, so no name or driver ID can collide with another entry. Parsing is
// done by toml++ and checks the whole layout; writing is our own, with every
// key and value a fully escaped basic string, so any text stays one value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel {

struct DriverEntry {
  std::optional<std::string> description;
  std::map<std::string, std::string> values;
  std::map<std::string, std::map<std::string, std::string>> subKeys;

  bool operator==(const DriverEntry&) const = default;
};

struct ProfileDocument {
  std::map<std::string, DriverEntry> drivers;
  std::map<int16_t, std::string> ports;

  bool operator==(const ProfileDocument&) const = default;
};

// Fails with a DriverError naming `filePath` and the line when the text is not
// TOML, not in the layout above, or nested far deeper than it.
ProfileDocument ParseProfileDocument(std::string_view text, const std::string& filePath);

std::string SerializeProfileDocument(const ProfileDocument& document, std::string_view deviceType);

// `text` as a TOML basic string, quotes included.
std::string TomlBasicString(std::string_view text);

}  // namespace kavrel
