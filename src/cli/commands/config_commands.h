// The commands that read and write the settings directly in the profile
// store, without linking: show them, set one, map a COM port number to a
// device. They return the exit status.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command_context.h"

namespace kavrel::cli {

// The seventeen settings with their stored text and the value in effect;
// with --json one object mapping each key to its stored text.
int RunConfigShow(CommandContext& context);
// Stores `value` as given. An unknown key is a UsageError naming the valid
// keys; a value its key's form will not read is stored with a warning.
int RunConfigSet(CommandContext& context, const std::string& key, const std::string& value);
int RunConfigPort(CommandContext& context, int16_t portNumber, const std::string& devicePath);

// What to warn about when `text` is stored under `key` (one of the
// seventeen), or "" when its form reads the text as written.
std::string SettingWarning(std::string_view key, const std::string& text);

}  // namespace kavrel::cli
