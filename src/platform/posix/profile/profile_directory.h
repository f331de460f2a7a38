// Where the profile files live: the --profile option, else $KAVREL_PROFILE_DIR,
// else $XDG_CONFIG_HOME/kavrel, else ~/.config/kavrel. The directory is made
// (mode 0700) only when something is first written.
#pragma once

#include <filesystem>
#include <optional>

namespace kavrel {

std::filesystem::path ResolveProfileDirectory(
    const std::optional<std::filesystem::path>& profileOption);

// Makes the directory and any missing parents, each with mode 0700.
void CreateProfileDirectory(const std::filesystem::path& directory);

}  // namespace kavrel
