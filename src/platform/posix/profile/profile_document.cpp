#include "platform/posix/profile/profile_document.h"

#include <toml++/toml.h>

#include <charconv>
#include <cstdio>

#include "errors/errors.h"
#include "platform/posix/profile/profile_prescan.h"

namespace kavrel {
namespace {

constexpr const char* kDrivers = "drivers";
constexpr const char* kPorts = "ports";
constexpr const char* kDescription = "description";
constexpr const char* kValues = "values";
constexpr const char* kSubKeys = "subkeys";

class LayoutChecker {
 public:
  explicit LayoutChecker(const std::string& filePath) : m_FilePath(filePath) {}

  [[noreturn]] void Damaged(const toml::source_region& where, const std::string& what) const {
    throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                      "The profile file " + m_FilePath + " is damaged at line " +
                          std::to_string(where.begin.line) + ": " + what +
                          ". Correct the file or remove it.");
  }

  const toml::table& Table(const toml::node& node, const std::string& what) const {
    if (!node.is_table()) Damaged(node.source(), what + " must be a table");
    return *node.as_table();
  }

  std::string Text(const toml::node& node, const std::string& what) const {
    if (!node.is_string()) Damaged(node.source(), what + " must be a text in quotes");
    return node.as_string()->get();
  }

  std::map<std::string, std::string> TextTable(const toml::node& node,
                                               const std::string& what) const {
    std::map<std::string, std::string> texts;
    for (const auto& [key, value] : Table(node, what)) {
      texts[std::string(key.str())] = Text(value, "\"" + std::string(key.str()) + "\" in " + what);
    }
    return texts;
  }

  DriverEntry Driver(const toml::node& node, const std::string& driverId) const {
    std::string what = "driver \"" + driverId + "\"";
    DriverEntry driver;
    for (const auto& [key, value] : Table(node, what)) {
      if (key == kDescription) {
        driver.description = Text(value, "the description of " + what);
      } else if (key == kValues) {
        driver.values = TextTable(value, "the values of " + what);
      } else if (key == kSubKeys) {
        for (const auto& [subKey, entries] : Table(value, "the subkeys of " + what)) {
          driver.subKeys[std::string(subKey.str())] =
              TextTable(entries, "subkey \"" + std::string(subKey.str()) + "\" of " + what);
        }
      } else {
        Damaged(key.source(), "unknown entry \"" + std::string(key.str()) + "\" in " + what);
      }
    }
    return driver;
  }

  int16_t PortNumber(const toml::key& key) const {
    std::string_view text = key.str();
    int number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
        number < INT16_MIN || number > INT16_MAX) {
      Damaged(key.source(), "port table entry \"" + std::string(text) + "\" is not a port number");
    }
    return static_cast<int16_t>(number);
  }

 private:
  const std::string& m_FilePath;
};

void AppendEscaped(std::string& out, unsigned char character) {
  switch (character) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  if (character < 0x20 || character == 0x7F) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04X", character);
    out += escaped;
  } else {
    out += static_cast<char>(character);
  }
}

void AppendEntries(std::string& out, const std::map<std::string, std::string>& entries) {
  for (const auto& [name, value] : entries) {
    out += TomlBasicString(name) + " = " + TomlBasicString(value) + "\n";
  }
}

}  // namespace

std::string TomlBasicString(std::string_view text) {
  std::string quoted = "\"";
  for (char character : text) AppendEscaped(quoted, static_cast<unsigned char>(character));
  return quoted + "\"";
}

ProfileDocument ParseProfileDocument(std::string_view text, const std::string& filePath) {
  LayoutChecker checker(filePath);
  PrescanProfileText(text, filePath);
  toml::table root;
  try {
    root = toml::parse(text, filePath);
  } catch (const toml::parse_error& error) {
    checker.Damaged(error.source(), std::string(error.description()));
  }
  ProfileDocument document;
  for (const auto& [key, node] : root) {
    if (key == kDrivers) {
      for (const auto& [driverId, driver] : checker.Table(node, "drivers")) {
        document.drivers[std::string(driverId.str())] =
            checker.Driver(driver, std::string(driverId.str()));
      }
    } else if (key == kPorts) {
      for (const auto& [port, device] : checker.Table(node, "the port table")) {
        document.ports[checker.PortNumber(port)] =
            checker.Text(device, "the device of port " + std::string(port.str()));
      }
    } else {
      checker.Damaged(key.source(), "unknown entry \"" + std::string(key.str()) + "\"");
    }
  }
  return document;
}

std::string SerializeProfileDocument(const ProfileDocument& document, std::string_view deviceType) {
  std::string out = "# Kavrel profile store for the device type " + std::string(deviceType) +
                    ". Every value is text.\n";
  if (!document.ports.empty()) {
    out += "\n[ports]\n";
    for (const auto& [port, device] : document.ports) {
      out += TomlBasicString(std::to_string(port)) + " = " + TomlBasicString(device) + "\n";
    }
  }
  for (const auto& [driverId, driver] : document.drivers) {
    std::string table = "drivers." + TomlBasicString(driverId);
    out += "\n[" + table + "]\n";
    if (driver.description) out += "description = " + TomlBasicString(*driver.description) + "\n";
    if (!driver.values.empty()) {
      out += "\n[" + table + ".values]\n";
      AppendEntries(out, driver.values);
    }
    for (const auto& [subKey, entries] : driver.subKeys) {
      out += "\n[" + table + ".subkeys." + TomlBasicString(subKey) + "]\n";
      AppendEntries(out, entries);
    }
  }
  return out;
}

}  // namespace kavrel
