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
// Checks `value` by the entry rules and stores it: a choice word in its stored
// spelling, other text as given. An unknown key, or a value the rules refuse
// (one the link could not take), is a UsageError that names what is accepted;
// nothing is stored then.
int RunConfigSet(CommandContext& context, const std::string& key, const std::string& value);
// Adds or removes a focuser of the profile (see FocuserList).
int RunConfigAdd(CommandContext& context, const std::string& name);
int RunConfigRemove(CommandContext& context, const std::string& name);
int RunConfigPort(CommandContext& context, int16_t portNumber, const std::string& devicePath);

}  // namespace kavrel::cli
